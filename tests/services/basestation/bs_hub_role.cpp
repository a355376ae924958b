// The hub's side of the first-generation base stations in a stack node: the application layer
// (task, device database in memory, device manager, the shared GATT client engine) and the
// base-station link and command exchange on top, run as the power manager runs them.
//
//   bs-hub --peer A --prefix TEXT --sn HEX8 [--scan 1 [--bsn N] [--map A,B,...]] [--cmds identify,...|-]
//          [--start-ms N] [--pm HEX|+MS,...] [--query TEXT --query-during N] [--image N]
//          [--fw CMD|CMD...] [--pm-during HEX] [--plain-writes N] [--upgrade-all 1]
//
// * At --start-ms (2 s) the name prefix is set; with --scan 1 a base-station scan runs first, and
//   with --bsn the stations to wake are picked from it (FilterScannedFlagByRssi for N stations,
//   the addresses of --map standing in the mapping table as stations identified before).
// * The serial (--sn, four bytes least significant first) gets its mapping entry, and then each
//   command of --cmds (identify, never, extend, wake) runs in turn through BsLhbCommand to --peer,
//   on the script thread, its waits on the hub's time.
//
// * Each request of --pm (its bytes in hex, the rest of the 35 zero) then goes through the
//   power manager's processing, its work item run at once on the script thread; an item "+N"
//   waits N ms of hub time instead.
// * --query TEXT with --query-during N: while request N (0-based, pauses not counted) of --pm runs,
//   the control pipe's command "CMD=TEXT;" runs on a thread of its own, as the control pipe's
//   thread runs it, through the installed firmware rows. It is sent once the request's work item
//   holds the link; the query thread takes the script's place on hub time once the request has
//   been answered, and the script waits for its reply with hub time standing still.
//
// * With --image an N-byte image (byte i = i * 7 + 3) is written as "fw-123.bin" to a scratch
//   folder; each control-pipe firmware command of --fw ("{image}" stands for the image's path) then
//   runs as the control pipe runs it. The progress the status pipe would read is sampled before
//   each data chunk; --pm-during runs one power-management request during the first chunk.
//   --plain-writes N then connects once more and writes N 20-byte chunks with response straight to
//   the station's data characteristic, through the same GATT client, without the upgrade.
// * --upgrade-all 1 lists --peer for the check-and-upgrade and runs it against firmware folders
//   in a scratch folder standing in for the executable's (software 12, BLE 205, MCU 107).
//
// Results: fw_replies (each firmware command's reply), progress (the distinct readings during the
// transfers, then "|" and two readings after each command), pm_during (that request's result),
// fw_data_bytes and fw_data_ms (the data chunks the upgrades wrote and the hub time from the first
// one's write to the last one's confirmation), plain_connected, plain_bytes and plain_ms (the same
// for the plain writes), upgrade_count and upgraded (the check-and-upgrade's count and the
// stations it names).
// * Second-generation stations: --passkey is the connect's configured passkey, --io-caps the
//   hub's LE input and output (2: keyboard only). With --open-ms the search for LHB-0A0B0C0D (not
//   with --open-search 0) and then the budgeted GATT open and explore run against --peer before
//   the requests.
//
// Results: pm (each request's result), found (the address the name search gave), printed (the lines the second-generation link printed, "|"
// between), open_status, open_ms (its time) and table (the explored database: kind:UUID, the 16-bit value or the 128-bit
// one's bytes 13 and 12), pm_end_ms (when the work item of request N let the link go),
// query (the control pipe's reply), query_ms (when it came), scanned (the stations in the scan list: "AA:BB:..=sn1sn0" with "!" when marked
// duplicate), selected (the stations picked to wake, in list order) and woken (their count),
// results (each command's result), elapsed_ms (each command's time), fw (the cached
// BLE firmware version, "" when none), keys (a digest of the station's long-term key after each
// command, "-" without a device record), device_known
// (1 while the station's device record exists).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <thread>
#include <atomic>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "app/gatt/gatt_install.h"
#include "bta/gatt/bta_gattc_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "host/host_paths.h"
#include "os/sync.h"
#include "services/basestation/bs_command.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bs_pm.h"
#include "services/basestation/bs_search.h"
#include "services/basestation/bs_tables.h"
#include "services/basestation/bsv2_link.h"
#include "services/ota/ota_install.h"
#include "orchestration/control_pipe.h"
#include "os/fs.h"
#include "services/ota/bs_update.h"
#include "services/ota/ota_install.h"
#include "services/ota/ota_upgrade.h"
#include "stack/smp/smp_api.h"
#include "tests/support/hub_link.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kGeneralBonding = 4;
// The enable is awaited in steps of hub time.
constexpr uint32_t kStepMs = 10;

os::Mutex g_mu;
bool g_enabled = false;
int g_io_caps = -1;
std::string g_printed;
BD_ADDR g_peer;

bool StepUntil(node::Node& node, const std::function<bool()>& done, uint64_t until_ms) {
  for (;;) {
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      if (done()) return true;
    }
    if (node.NowMs() >= until_ms) return false;
    node.Sleep(kStepMs);
  }
}

// Runs the procedure on the script thread as the service runs it on its own, its waits on events
// on the hub's time (on the real clock on a controller of its own); its time in ms.
uint64_t Blocking(node::Node& node, const std::function<void()>& work) {
  const uint64_t start = node.NowMs();
  if (node.on_hub()) {
    stacklink::BlockingCallOnHubTime on_hub_time;
    work();
  } else {
    work();
  }
  return node.NowMs() - start;
}

void OnDmMmi(BT_HDR* p_msg) {
  if ((p_msg->event & 0xFF) != kMmiEnabled) return;
  std::lock_guard<os::Mutex> lock(g_mu);
  g_enabled = true;
}

void Configure() {
  btui_cfg.dm_auth_req = kGeneralBonding;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  if (g_io_caps >= 0) btui_cfg.dm_local_io_caps = static_cast<UINT8>(g_io_caps);
}

void Printed(const char* line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard<os::Mutex> lock(g_mu);
  g_printed += (g_printed.empty() ? "" : "|") + text;
}

std::string TableText() {
  std::vector<Bsv2GattDbEntry> db(BSV2_GATT_DB_MAX);
  const int n = Bsv2GattDbCopy(db.data(), BSV2_GATT_DB_MAX);
  std::string out;
  for (int i = 0; i < n; ++i) {
    const tBT_UUID& u = db[i].kind == BSV2_DB_SERVICE ? db[i].srvc_id.id.uuid
                        : db[i].kind == BSV2_DB_CHAR  ? db[i].char_id.char_id.uuid
                                                      : db[i].descr_id.descr_id.uuid;
    char item[16];
    if (u.len == 16) {
      std::snprintf(item, sizeof item, "%d:%02X%02X", db[i].kind, u.uu.uuid128[13], u.uu.uuid128[12]);
    } else {
      std::snprintf(item, sizeof item, "%d:%04X", db[i].kind, u.uu.uuid16);
    }
    out += (out.empty() ? "" : ",") + std::string(item);
  }
  return out;
}

void SetUp(node::Node& node) {
  g_io_caps = static_cast<int>(node.Number("io-caps", -1));
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  corvane_install_app_gatt();
  btui_app_ui.cfg_init = Configure;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
}

int Command(const std::string& name) {
  if (name == "identify") return BS_CMD_IDENTIFY;
  if (name == "never") return BS_CMD_NEVER_TIMEOUT;
  if (name == "extend") return BS_CMD_EXTEND_TIMEOUT;
  if (name == "wake") return BS_CMD_WAKE_UP;
  return 0;
}

std::string Scanned() {
  std::string out;
  for (const KovaBSListEntry& e : g_kova_bs_list.entry) {
    if (!e.in_use || !e.sn_known) continue;
    char item[40];
    std::snprintf(item, sizeof item, "%s=%02X%02X%s", node::Node::AddressText(e.bd_addr).c_str(), e.sn1, e.sn0,
                  e.duplicate ? "!" : "");
    out += (out.empty() ? "" : ",") + std::string(item);
  }
  return out;
}

std::string Selected() {
  std::string out;
  for (const KovaBSListEntry& e : g_kova_bs_list.entry) {
    if (e.in_use && e.selected) out += (out.empty() ? "" : ",") + node::Node::AddressText(e.bd_addr);
  }
  return out;
}

// Fills the mapping table with the given addresses, one entry each, as identified stations.
void MapStations(const std::string& list) {
  std::stringstream in(list);
  int slot = 0;
  for (std::string text; std::getline(in, text, ',') && slot < KOVA_BS_MAPPING_MAX;) {
    unsigned b[BD_ADDR_LEN];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != BD_ADDR_LEN) continue;
    KovaBSPMMappingEntry& m = g_kova_bs_mapping[slot++];
    m.in_use = 1;
    m.addr_valid = 1;
    for (int i = 0; i < BD_ADDR_LEN; ++i) m.bd_addr[i] = static_cast<UINT8>(b[i]);
  }
}

// A short digest of the station's long-term key as the device record holds it ("-" without a
// record): a new bond changes it.
std::string StationKey() {
  GkiStackLock lock;
  const tBTUI_REM_DEVICE* rec = btui_find_device_rec(g_peer);
  if (rec == nullptr) return "-";
  uint32_t h = 2166136261u;
  for (UINT8 b : rec->penc_key) h = (h ^ b) * 16777619u;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", h);
  return text;
}

void Append(std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; }

// A control-pipe command sent while a power-management work item runs (--query-during).
struct Query {
  std::string command;
  stacklink::HubLink* link = nullptr;
  std::thread thread;
  std::atomic<bool> sent{false};
  std::atomic<bool> done{false};
  std::string reply;
  uint64_t reply_ms = 0;
  uint64_t item_end_ms = 0;
  UINT8 (*run_task)(const host::BleTask&) = nullptr;
};
Query* g_query = nullptr;

// Real-time wait with hub time standing still (this thread does not wait on hub time).
template <typename Pred>
bool AwaitStill(Pred done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The work item with the link held from its start: the query is sent and waits for the link.
UINT8 RunTaskWithQuery(const host::BleTask& task) {
  Query& q = *g_query;
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  if (!q.thread.joinable()) {
    q.thread = std::thread([&q] {
      // Hub time is the script's until the item is answered; the query cannot wait on it before,
      // since its first step is taking the link.
      stacklink::ScriptStandIn stand_in(q.link);
      stacklink::BlockingCallOnHubTime on_hub_time;
      const std::string text = "CMD=" + q.command + ";";
      q.sent = true;
      const host::ControlReply reply =
          host::HandleControlCommand(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      q.reply = reply.messages.empty() ? "" : reply.messages.back();
      q.reply_ms = os::GetClock().NowMs();
      q.done = true;
    });
    AwaitStill([&q] { return q.sent.load(); });
  }
  const UINT8 result = q.run_task(task);
  q.item_end_ms = os::GetClock().NowMs();
  return result;
}

// The firmware commands' sampling: the data thread writes these, the script thread reads them after.
os::Mutex g_fw_mu;
std::string g_progress;
int g_last_sample = -1;
std::string g_pm_during_hex;
int g_pm_during = -1;
bool (*g_write_data)(const BD_ADDR, const UINT8*, UINT16) = nullptr;
// Hub time of the first data chunk's write and of the last one's confirmation.
uint64_t g_data_first_ms = 0;
uint64_t g_data_last_ms = 0;
long long g_data_bytes = 0;

UINT8 ParsePmRequest(const std::string& hex, UINT8 request[BSPM_MSG_LEN]) {
  std::memset(request, 0, BSPM_MSG_LEN);
  for (size_t i = 0; i < BSPM_MSG_LEN && 2 * i + 2 <= hex.size(); ++i) {
    request[i] = static_cast<UINT8>(std::strtol(hex.substr(2 * i, 2).c_str(), nullptr, 16));
  }
  return 0;
}

bool SampledWriteData(const BD_ADDR bd_addr, const UINT8* p_value, UINT16 len) {
  const int sample = OtaGetProgress();
  std::string pm_hex;
  {
    std::lock_guard<os::Mutex> lock(g_fw_mu);
    if (sample != g_last_sample) Append(g_progress, std::to_string(sample));
    g_last_sample = sample;
    pm_hex.swap(g_pm_during_hex);
  }
  if (!pm_hex.empty()) {
    UINT8 request[BSPM_MSG_LEN];
    ParsePmRequest(pm_hex, request);
    const int result = KovaBSPMCmdProcess(request);
    std::lock_guard<os::Mutex> lock(g_fw_mu);
    g_pm_during = result;
  }
  const uint64_t start = os::GetClock().NowMs();
  const bool written = g_write_data(bd_addr, p_value, len);
  std::lock_guard<os::Mutex> lock(g_fw_mu);
  if (g_data_bytes == 0) g_data_first_ms = start;
  g_data_last_ms = os::GetClock().NowMs();
  if (written) g_data_bytes += len;
  return written;
}

// The station's data characteristic written as plain GATT writes with response, 20 bytes each,
// on a link of the base-station link's own making: bytes written and their hub time (from the
// first write to the last confirmation).
void PlainWrites(node::Node& node, long long count) {
  bool connected = false;
  long long bytes = 0;
  uint64_t first_ms = 0;
  uint64_t last_ms = 0;
  Blocking(node, [&] {
    std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
    connected = ConnectNC(g_peer, 3) == BS_CONNECT_OK;
    if (!connected) return;
    UINT8 chunk[OTA_CHUNK_LEN];
    first_ms = os::GetClock().NowMs();
    for (long long i = 0; i < count; ++i) {
      for (int j = 0; j < OTA_CHUNK_LEN; ++j) chunk[j] = static_cast<UINT8>(i + j);
      if (!g_write_data(g_peer, chunk, OTA_CHUNK_LEN)) break;
      bytes += OTA_CHUNK_LEN;
    }
    last_ms = os::GetClock().NowMs();
    BsDisconnect(g_peer);
  });
  node.Put("plain_connected", connected ? 1 : 0);
  node.Put("plain_bytes", bytes);
  node.Put("plain_ms", static_cast<long long>(last_ms - first_ms));
}

std::string WriteImage(size_t len) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bs-hub-" + std::to_string(os::ProcessId()));
  std::filesystem::create_directories(folder);
  std::string bytes(len, '\0');
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  const std::filesystem::path path = folder / "fw-123.bin";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(len));
  // Written the Windows way, as clients send it (the native file calls read '\\' as '/').
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

void RunFirmwareCommands(node::Node& node) {
  if (!node.Has("fw")) return;
  corvane_ota_fill_seams();
  g_write_data = ota_link_calls.write_data;
  ota_link_calls.write_data = SampledWriteData;
  g_pm_during_hex = node.Text("pm-during", "");
  const std::string image = node.Has("image") ? WriteImage(static_cast<size_t>(node.Number("image", 0))) : "";
  std::string replies;
  std::stringstream cmds(node.Text("fw"));
  for (std::string cmd; std::getline(cmds, cmd, '|');) {
    const size_t at = cmd.find("{image}");
    if (at != std::string::npos) cmd.replace(at, 7, image);
    std::string reply;
    Blocking(node, [&] { reply = BsFirmwareCommand(cmd); });
    Append(replies, reply);
    std::lock_guard<os::Mutex> lock(g_fw_mu);
    const int first = OtaGetProgress();
    const int second = OtaGetProgress();
    g_progress += "|" + std::to_string(first) + "," + std::to_string(second) + "|";
    g_last_sample = -1;
  }
  node.Put("fw_replies", replies);
  if (node.Has("plain-writes")) PlainWrites(node, node.Number("plain-writes", 0));
  std::lock_guard<os::Mutex> lock(g_fw_mu);
  node.Put("progress", g_progress);
  node.Put("pm_during", g_pm_during);
  node.Put("fw_data_bytes", g_data_bytes);
  node.Put("fw_data_ms", static_cast<long long>(g_data_last_ms - g_data_first_ms));
  if (!image.empty()) {
    std::string native = image;
    std::replace(native.begin(), native.end(), '\\', '/');
    std::filesystem::remove_all(std::filesystem::path(native).parent_path());
  }
}

// The check-and-upgrade of the listed stations with --peer listed: the firmware folders (software
// 12, BLE image 205 of 41 bytes, MCU image 107 of 45 bytes) in a scratch folder that stands in for
// the executable's.
void RunUpgradeAll(node::Node& node) {
  if (node.Number("upgrade-all", 0) == 0) return;
  if (!node.Has("fw")) corvane_ota_fill_seams();
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("bs-hub-work-" + std::to_string(os::ProcessId()));
  const std::filesystem::path sw = work / "BS_FW_v0000000000000012_0001";
  const std::filesystem::path ble = sw / "BS_FW_VEZG1_v205_0001" / "XE";
  const std::filesystem::path mcu = sw / "BS_FW_LHB_MCU_v107_0001" / "V2" / "XE";
  std::filesystem::create_directories(ble);
  std::filesystem::create_directories(mcu);
  std::ofstream(ble / "app_ota.bin", std::ios::binary) << std::string(41, 'b');
  std::ofstream(mcu / "mcu-107.bin", std::ios::binary) << std::string(45, 'm');
  host::SetExecutableFolderForTest(work.string() + "/");
  BsUpgradeListSetForTest(0, g_peer);
  int count = 0;
  std::string upgraded;
  Blocking(node, [&] { count = upgradeAllBaseStations(&upgraded); });
  host::SetExecutableFolderForTest("");
  std::filesystem::remove_all(work);
  node.Put("upgrade_count", count);
  node.Put("upgraded", upgraded);
}

int Run(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  if (!StepUntil(node, [] { return g_enabled; }, 30000)) {
    node.Put("error", "no enable");
    return 1;
  }
  BsBtInit();
  Bsv2BtInit();
  Bsv2SetPasskey(node.Text("passkey").c_str());
  bsv2_link_calls.print = Printed;
  kova_bspm_calls.bsv2_connect = Bsv2Connect;
  kova_bspm_calls.bsv2_disconnect = Bsv2Disconnect;
  btapp_gattc_profile_init();
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 2000)));
  KovaBSSetNamePrefix(node.Text("prefix").c_str());
  if (node.Number("scan", 0) != 0) {
    Blocking(node, [] { BsScanBS(); });
    node.Put("scanned", Scanned());
    if (node.Has("bsn")) {
      g_wakeup_bsn = static_cast<UINT32>(node.Number("bsn", 8));
      MapStations(node.Text("map"));
      node.Put("woken", static_cast<long long>(FilterScannedFlagByRssi()));
      node.Put("selected", Selected());
    }
  }
  if (node.Has("open-ms")) {
    INT32 status = -2;
    const INT32 budget = static_cast<INT32>(node.Number("open-ms", 10000));
    // Found by its name first, as the second-generation pipe does (unless --open-search 0); opened
    // with parameters, which make the address known as an LE device.
    char found[13] = {};
    const bool search = node.Number("open-search", 1) != 0;
    uint64_t open_ms = 0;
    Blocking(node, [&] {
      if (search && !Bsv2SearchByName("LHB-0A0B0C0D", 4, found)) return;
      const uint64_t start = node.NowMs();
      status = BsGattOpen(g_peer, budget, "hub", 0, 6, 12, 400, nullptr);
      open_ms = node.NowMs() - start;
    });
    node.Put("found", found);
    node.Put("open_ms", static_cast<long long>(open_ms));
    node.Put("open_status", static_cast<long long>(status));
    node.Put("table", TableText());
    Blocking(node, [] { BsDisconnect(g_peer); });
  }
  const std::string sn_text = node.Text("sn", "0B0A0000");
  UINT8 sn[4] = {};
  for (int i = 0; i < 4 && 2 * i + 2 <= static_cast<int>(sn_text.size()); ++i) {
    sn[i] = static_cast<UINT8>(std::strtol(sn_text.substr(2 * i, 2).c_str(), nullptr, 16));
  }
  BD_ADDR mapped;
  LookupBDAFromSN(sn, mapped);
  std::string results, elapsed, keys;
  std::stringstream cmds(node.Text("cmds", "identify"));
  for (std::string cmd; std::getline(cmds, cmd, ',');) {
    if (cmd == "-") continue;
    const int command = Command(cmd);
    int result = -1;
    const uint64_t ms = Blocking(node, [&] { result = BsLhbCommand(command, g_peer, sn); });
    Append(results, std::to_string(result));
    Append(elapsed, std::to_string(ms));
    Append(keys, StationKey());
  }
  std::string pm;
  std::stringstream requests(node.Text("pm", ""));
  KovaBSPMSearchInit();
  kova_bspm_calls.enqueue = [](const host::BleTask& task) {
    ProcessPmTaskEvent(task);
    return host::BleEnqueueResult::kQueued;
  };
  const long long query_during = node.Has("query") ? node.Number("query-during", 0) : -1;
  Query query;
  query.command = node.Text("query");
  query.link = stacklink::CurrentScriptLink();
  if (query_during >= 0) {
    host::RegisterControlPipeSeam(corvane_install_ota().control_pipe);
    g_query = &query;
  }
  long long index = 0;
  for (std::string hex; std::getline(requests, hex, ',');) {
    if (!hex.empty() && hex[0] == '+') {
      node.Sleep(static_cast<uint32_t>(std::strtoul(hex.c_str() + 1, nullptr, 10)));
      continue;
    }
    const bool with_query = index++ == query_during;
    if (with_query) {
      query.run_task = kova_bspm_calls.run_task;
      kova_bspm_calls.run_task = RunTaskWithQuery;
    }
    UINT8 request[BSPM_MSG_LEN] = {};
    for (size_t i = 0; i < BSPM_MSG_LEN && 2 * i + 2 <= hex.size(); ++i) {
      request[i] = static_cast<UINT8>(std::strtol(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    }
    UINT8 result = 0xFF;
    Blocking(node, [&] { result = KovaBSPMCmdProcess(request); });
    Append(pm, std::to_string(result));
    if (with_query) {
      kova_bspm_calls.run_task = query.run_task;
      // The query has the link now and moves hub time until its reply.
      if (query.thread.joinable()) query.thread.join();
      node.Put("pm_end_ms", static_cast<long long>(query.item_end_ms));
      node.Put("query", query.reply);
      node.Put("query_ms", static_cast<long long>(query.reply_ms));
    }
  }
  RunFirmwareCommands(node);
  RunUpgradeAll(node);
  node.Put("pm", pm);
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    node.Put("printed", g_printed);
  }
  node.Put("results", results);
  node.Put("elapsed_ms", elapsed);
  node.Put("keys", keys);
  char fw[KOVA_BS_FW_TEXT_LEN] = {};
  GetBleFwVersionCache(g_peer, fw);
  node.Put("fw", fw);
  {
    GkiStackLock lock;
    node.Put("device_known", btui_find_device_index(g_peer) != BTUI_INVALID_DEVICE_INDEX ? 1 : 0);
  }
  // Any link still up goes before the stack stops.
  Blocking(node, [] { BsDisconnect(g_peer); });
  // What the GATT client holds of the station (its cached database) goes with the module.
  BTA_GATTC_Disable();
  node.Sleep(1000);
  return 0;
}

const node::Role kBsHub("bs-hub", Run,
                        "--peer A --prefix TEXT --sn HEX8 [--scan 1 [--bsn N] [--map A,...]] [--cmds identify,...|-] [--start-ms N] "
                        "[--pm HEX|+MS,...] [--query TEXT --query-during N] [--image N] [--fw CMD|CMD...] [--pm-during HEX] "
                        "[--plain-writes N] [--upgrade-all 1]",
                        SetUp);

}  // namespace
