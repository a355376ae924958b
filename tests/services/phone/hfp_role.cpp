// The hands-free service in a stack node: the application layer (task, device database in memory,
// device manager) and the service's enable, event handling and three pipes, with the role as
// their local client through the native pipe stand-in. The role plays the pairing server's part
// (numeric comparisons answered yes).
//
//   hfp-service --peer A [--pair 1] [--answer 1] [--dial 1] [--hangup 1] [--close-ms N]
//               [--end-ms N] [--open 0] [--pair-close-first 1] [--disconnect-phone-ms N]
//               [--voice-folder DIR] [--ui 1]
//
// * At 1 s it holds the sender and report pipes and sends BT_HFP_OPEN (with --pair 1
//   BT_PAIR_HFP_OPEN, whose answer is reported); with --open 0 it asks for nothing. With
//   --pair-close-first 1 it first sends BT_PAIR_HFP_CLOSE with no link.
// * Once the link is up, in this order: with --answer 1, once an incoming call was reported,
//   BT_HFP_ANSWER_CALL; with --dial 1 BT_HFP_DIAL_CALL "0246"; with --hangup 1
//   BT_HFP_HANGUP_CALL.
// * At --close-ms BT_HFP_CLOSE (with --pair 1 BT_PAIR_HFP_CLOSE, answer reported); at
//   --disconnect-phone-ms the control pipe's phone disconnect (DisconnectPhone); ends at
//   --end-ms (20 s).
// * With --spp SCRIPT the serial-port bridge runs beside the service (its stack side, and its
//   socket side on free loopback ports) and, once the hands-free link is up (at once with --open
//   0), a local client plays the script's steps in order, each a command on its own connection
//   while hub time moves: enable (then the notification connection), open, close, query,
//   settings, unpair, pairconnect, write:TEXT, wait:MS (hub time passes), disconnect-phone (the
//   control pipe's DisconnectPhone), bt-unpair (the pairing pipe's BT_UNPAIR with the phone, the
//   pairing service started beside for it), bytes:N (a write of N patterned bytes), stream:N (N bytes of
//   the RFCOMM roles' client pattern in writes of 1024 bytes; puts spp_stream_ms,
//   spp_stream_real_us and spp_stream_cpu_ms: hub time, real time and this process's CPU of the
//   writes), pull:N (the phone streams N bytes of the RFCOMM roles' server pattern; puts
//   spp_pull_ms, spp_pull_real_us and spp_pull_cpu_ms, until all came). After each step
//   200 ms of hub time pass. With --spp-loopback 1 the service's configuration has
//   "SPP_LOOPBACK" on.
//
// Results: spp_answers (each step's answer on its command connection as hex, "-" for none, "|"
// between), spp_notify (everything the notification connection carried, as hex),
// spp_auto_reconnect, bt_unpair (BT_UNPAIR's answer, hex), bt_unpair_at and bt_unpair_done_at,
// record_after_unpair (1 while the device database holds the phone), links_after_unpair (the
// phone's ACL links up when it answered); with --spp-peer-bytes N the phone's stream read out of the READ messages
// (spp_rx_bytes, spp_bad_bytes).
//
// * With --ancs 1 the notification client (ancs_role.cpp) runs beside the service: once the
//   hands-free link is up, before the --spp script, it opens the phone's LE side, bonds and
//   subscribes (result ancs_open, 1 when done); disconnect-phone steps put disconnect_phone_at.
//
// * With --ancs-service 1 the notification service runs beside it instead: once the hands-free
//   link is up a client plays its main road (ancs_service_role.cpp), the phone found by the
//   hands-free link's name; results ancs_sender and ancs_status (its sender and ancs_status).
//
// * With --ui 1 the hands-free unit's UI runs on the application task (hs_ui_role.cpp, tests/app/ui)
//   and plays its road once the link is up.
//
// * With --voice-folder DIR the voice path runs over HCI through the application's codec, its wave
//   devices in DIR (set up by sco_voice_role.cpp).
//
// Results: sender (every sender-pipe message, '|' between them, "<gone>" where the service let
// the client go), report (every report), pair_open and pair_close (answers on the command pipe),
// pair_close_first, conn_status (BT_GET_HFP_CONNECTION_STATUS's answer once the link is up).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "app/dm/btui_dm_mmi.h"
#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "host/service_threads.h"
#include "os/clock.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/sync.h"
#include "stack/btm/btm_acl.h"
#include "stack/l2cap/l2c_api.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_call_state.h"
#include "services/phone/hfp_pipes.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_control.h"
#include "services/phone/phone_seam.h"
#include "services/phone/spp_bridge.h"
#include "services/phone/spp_dg_co.h"
#include "os/socket.h"
#include "tests/support/node/node.h"

// Filled by the voice path's role file (sco_voice_role.cpp).
extern void (*hfp_role_voice_setup)(node::Node& node);
// Filled by the notification client's role file (ancs_role.cpp), for --ancs 1.
void (*hfp_role_ancs_setup)(node::Node& node) = nullptr;
void (*hfp_role_ancs_configure)() = nullptr;
bool (*hfp_role_ancs_open)(node::Node& node) = nullptr;
void (*hfp_role_ancs_stop)(node::Node& node) = nullptr;
// Filled by the notification service's role file (ancs_service_role.cpp), for --ancs-service 1.
void (*hfp_role_ancs_service_setup)(node::Node& node) = nullptr;
void (*hfp_role_ancs_service_configure)() = nullptr;
int (*hfp_role_ancs_service_road)(node::Node& node, uint64_t end_ms) = nullptr;
// Filled by the hands-free unit's UI role file (tests/app/ui/hs_ui_role.cpp), for --ui 1: its
// setup puts the UI's handler and a recording display in place; its road runs once the link is up,
// with hub time moved by `step` (until `done()` or the time given) and pipe commands by `command`.
using HfpRoleStep = std::function<bool(const std::function<bool()>& done, uint64_t until_ms)>;
using HfpRoleCommand = std::function<std::string(const std::string& text)>;
void (*hfp_role_ui_setup)(node::Node& node) = nullptr;
void (*hfp_role_ui_road)(node::Node& node, const HfpRoleStep& step, const HfpRoleCommand& command,
                         uint64_t end_ms) = nullptr;
// Filled by the pairing service's role file (pairing_role.cpp), for the bt-unpair step.
std::string (*hfp_role_bt_unpair)(node::Node& node, const BD_ADDR peer) = nullptr;

namespace {

constexpr UINT8 kMmiEnabled = 0x11;

struct State {
  std::string spp_notify;  // hex
  std::string spp_raw;     // the same bytes as they came
  bool enabled = false;
  std::string sender;
  std::string report;
  bool sender_open = false;
  // Messages the service's pipe threads wrote to the clients, and those the clients read.
  int sender_written = 0, sender_read = 0;
  int report_written = 0, report_read = 0;
  bool stopping = false;  // the pipes stop, and drop what is unread
};
State g_st;
os::Mutex g_mu;  // g_st
BD_ADDR g_peer;

// The service's threads are not the script's: time moves in small steps while the script waits
// for them, so that a timer of theirs (the open retry, the ACL wait) ends close to its time.
constexpr uint32_t kStepMs = 10;

template <typename Pred>
bool AwaitStill(Pred done);

// Time stands still while a client has a message to read: the service lets a client go a while
// after writing to it and drops what it left unread, so a client thread that lags behind a moving
// hub time would lose it.
bool ClientsCaughtUp() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_st.stopping || (g_st.sender_read >= g_st.sender_written && g_st.report_read >= g_st.report_written);
}

template <typename Pred>
bool StepUntil(node::Node& node, Pred done, uint64_t until_ms) {
  for (;;) {
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      if (done()) return true;
    }
    if (node.NowMs() >= until_ms) return false;
    AwaitStill(ClientsCaughtUp);
    node.Sleep(kStepMs);
  }
}

void Change(const std::function<void()>& change) {
  std::lock_guard<os::Mutex> lock(g_mu);
  change();
}

node::Node& N() { return node::Current(); }

bool g_voice = false;

void OnDmMmi(BT_HDR* p_msg) {
  if (p_msg->event == BTUI_MMI_SCO_CODEC_PLAY || p_msg->event == BTUI_MMI_SCO_CODEC_FREE) {
    btui_bta_dm_evt_hdlr(p_msg);
    return;
  }
  if ((p_msg->event & 0xFF) == kMmiEnabled) {
    Change([] { g_st.enabled = true; });
    N().Signal();
  }
}

void OnComparison(UINT32) { BTA_DmConfirm(g_peer, TRUE); }

bool g_spp_loopback = false;

bool g_ancs = false;
bool g_ancs_service = false;

void Configure() {
  if (g_ancs) hfp_role_ancs_configure();
  if (g_ancs_service) hfp_role_ancs_service_configure();
  btui_cfg.hs_security = 0;
  btui_cfg.spp_loopback = g_spp_loopback ? 1 : 0;
  if (g_voice && hfp_role_voice_setup != nullptr) hfp_role_voice_setup(N());
}

void SetUp(node::Node& node) {
  g_spp_loopback = node.Number("spp-loopback", 0) != 0;
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.cfg_init = Configure;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_register_sp_cfm_req_cb(OnComparison);
  g_voice = node.Has("voice-folder");
  g_ancs = node.Number("ancs", 0) != 0 && hfp_role_ancs_setup != nullptr;
  if (g_ancs) hfp_role_ancs_setup(node);
  g_ancs_service = node.Number("ancs-service", 0) != 0 && hfp_role_ancs_service_setup != nullptr;
  if (g_ancs_service) hfp_role_ancs_service_setup(node);
  if (node.Number("ui", 0) != 0 && hfp_role_ui_setup != nullptr) hfp_role_ui_setup(node);
}

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += "|";
  *list += item;
}

// Reads one outgoing pipe until the node ends: every message, and "<gone>" each time the
// service lets the client go (it connects again).
void Listen(const char* name, std::string State::*list, const std::atomic<bool>* stop) {
  for (;;) {
    std::unique_ptr<os::PipeClient> client;
    while (os::PipeClient::Open(name, 100, client) != os::PipeStatus::kOk) {
      if (*stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client->SetMessageMode();
    if (list == &State::sender) Change([] { g_st.sender_open = true; });
    char buffer[1024];
    size_t n = 0;
    os::PipeStatus s;
    while ((s = client->Read(buffer, sizeof buffer, &n)) == os::PipeStatus::kOk) {
      const std::string m(buffer, n);
      Change([=] {
        Add(&(g_st.*list), m);
        ++(list == &State::sender ? g_st.sender_read : g_st.report_read);
      });
    }
    if (s == os::PipeStatus::kClosed) return;
    Change([=] { Add(&(g_st.*list), "<gone>"); });
    if (*stop) return;
  }
}

// Waits in real time, with hub time standing still, until `done()` holds (false after a minute):
// for what the service's own threads do without a timer, so that a busy machine does not move
// the scenario's times.
template <typename Pred>
bool AwaitStill(Pred done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A connection to the command pipe, made while hub time stands still.
std::unique_ptr<os::PipeClient> ConnectCommand() {
  std::unique_ptr<os::PipeClient> c;
  AwaitStill([&] { return os::PipeClient::Open(kHfpCommandPipe, 0, c) == os::PipeStatus::kOk; });
  return c;
}

// One command; the answer on the command connection, or "" when the service answered nothing.
// Connecting and writing take no hub time. The pairing commands wait for the link on hub time, so
// their answer is read while time moves on; the others are answered (or let go) at once.
std::string Command(node::Node& node, const std::string& text) {
  std::unique_ptr<os::PipeClient> c = ConnectCommand();
  if (c == nullptr) return "<no pipe>";
  c->SetMessageMode();
  size_t n = 0;
  c->Write(text.data(), text.size(), &n);
  std::string answer;
  bool done = false;
  std::thread client([&] {
    std::string a;
    char buffer[1024];
    size_t got = 0;
    if (c->Read(buffer, sizeof buffer, &got) == os::PipeStatus::kOk) a.assign(buffer, got);
    Change([&] {
      answer = a;
      done = true;
    });
  });
  if (text.rfind("CMD=BT_PAIR_", 0) == 0) {
    StepUntil(node, [&] { return done; }, node.NowMs() + 60000);
  } else {
    AwaitStill([&] {
      std::lock_guard<os::Mutex> lock(g_mu);
      return done;
    });
  }
  client.join();
  return answer;
}

bool BothClientsIn() {
  HfpLock lock(hfp_mutex());
  return sender_pipe_state == HFP_PIPE_CONNECTED && report_pipe_state == HFP_PIPE_CONNECTED;
}

bool Heard(const std::string& message) {
  return ("|" + g_st.sender + "|").find("|" + message + "|") != std::string::npos;
}

// Counts what the pipe threads wrote (each write's line comes before the wait that may let the
// client go).
void PrintLog(const char* line) {
  std::fprintf(stderr, "%s", line);
  int bytes = 0;
  if (std::sscanf(line, "[HFPServer]reportMessage send_byte = %d", &bytes) == 1 && bytes > 0) {
    Change([] { ++g_st.report_written; });
  } else if (std::sscanf(line, "[HFPServer]send_byte = %d", &bytes) == 1 && bytes > 0) {
    Change([] { ++g_st.sender_written; });
  }
}

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// A thread beside the script that takes part in the process clock, as the bridge's socket thread
// does: hub time moves only while it waits on the clock, its socket waits included.
template <typename F>
std::thread ClockThread(F f) {
  const uint64_t ticket = os::GetClock().AddParticipant();
  return std::thread([f = std::move(f), ticket]() mutable {
    os::BindParticipant(ticket);
    f();
    os::EndParticipant(ticket, nullptr);
  });
}

// Bytes the notification connection carried so far (what the script waits on).
std::atomic<size_t> g_spp_raw_size{0};

// The bridge's local client.
struct SppClient {
  std::unique_ptr<os::TcpStream> notify;
  std::thread reader;
};

// Everything the notification connection carries, as it comes.
void ReadNotify(os::TcpStream* s) {
  char buffer[2048];
  for (;;) {
    const size_t n = s->ReceiveSome(buffer, sizeof buffer);
    if (n == 0) return;
    const std::string got(buffer, n);
    Change([&] {
      g_st.spp_notify += Hex(got);
      g_st.spp_raw += got;
    });
    N().Signal([n] { g_spp_raw_size += n; });
  }
}

// One command on its own connection, waited for on hub time until the bridge has closed it (the
// client's and the bridge's socket waits are on the clock); the answer it carried as hex ("-" for
// none). `enable` also takes the notification connection.
std::string SppCommand(node::Node& node, SppClient& client, const std::string& message, bool enable) {
  std::string answer;
  bool done = false;
  std::thread t = ClockThread([&] {
    std::unique_ptr<os::TcpStream> c = os::TcpConnect("127.0.0.1", SppBridgeCommandPort());
    std::string got;
    if (c != nullptr && c->SendAll(message.data(), message.size())) {
      if (enable) {
        std::unique_ptr<os::TcpStream> n = os::TcpConnect("127.0.0.1", SppBridgeNotifyPort());
        if (n != nullptr) {
          if (client.notify != nullptr) {
            client.notify->Shutdown();
            client.reader.join();
          }
          client.notify = std::move(n);
          client.reader = ClockThread([s = client.notify.get()] { ReadNotify(s); });
        }
      }
      char buffer[64];
      while (size_t n = c->ReceiveSome(buffer, sizeof buffer)) got.append(buffer, n);
    }
    node.Signal([&] {
      answer = got.empty() ? "-" : Hex(got);
      done = true;
    });
  });
  node.Wait([&] { return done; }, 60000);
  t.join();
  return answer;
}

// The phone's stream (the RFCOMM roles' server pattern) out of the notification connection's
// bytes, whose READ messages (code 09) carry no length: a byte is the stream's next one when it is
// what the pattern expects there, unless it is 09 and the byte after it is that expected byte
// (the code of the next message, the pattern never repeats a byte). Puts spp_rx_bytes and
// spp_bad_bytes (bytes of READ messages that are not the pattern's).
void PutSppStream(node::Node& node, const std::string& raw, size_t want) {
  auto expected = [](size_t i) { return static_cast<unsigned char>((i * 13 + 5 + (i >> 8)) & 0xFF); };
  size_t rx = 0;
  size_t bad = 0;
  bool in_read = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    const bool next_is_expected = i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == expected(rx);
    if (in_read && rx < want && b == expected(rx) && !(b == 0x09 && next_is_expected)) {
      ++rx;
    } else if (b == 0x09) {
      in_read = true;
    } else if (b == 0x01 || b == 0x04 || b == 0x05 || b == 0x07 || b == 0x08) {
      in_read = false;
    } else if (in_read) {
      ++bad;
      ++rx;
    }
  }
  node.Put("spp_rx_bytes", static_cast<long long>(rx));
  node.Put("spp_bad_bytes", static_cast<long long>(bad));
}

void RunSppScript(node::Node& node, const std::string& script, uint64_t end_ms) {
  SppClient client;
  std::string answers;
  for (size_t from = 0; from < script.size();) {
    size_t comma = script.find(',', from);
    if (comma == std::string::npos) comma = script.size();
    const std::string step = script.substr(from, comma - from);
    from = comma + 1;
    const std::string peer = node::Node::AddressText(g_peer);
    std::string answer = "-";
    if (step == "enable") {
      answer = SppCommand(node, client, std::string(1, '\0'), true);
    } else if (step == "open" || step == "pairconnect") {
      answer = SppCommand(node, client, std::string(1, step == "open" ? '\x03' : '\x0B') + peer, false);
    } else if (step == "close" || step == "query" || step == "settings" || step == "unpair") {
      const char code = step == "close" ? '\x06' : step == "query" ? '\x12' : step == "settings" ? '\x10' : '\x0E';
      answer = SppCommand(node, client, std::string(1, code), false);
    } else if (step.rfind("write:", 0) == 0) {
      answer = SppCommand(node, client, "\x0A" + step.substr(6), false);
    } else if (step.rfind("bytes:", 0) == 0) {
      std::string bytes(static_cast<size_t>(std::atoi(step.c_str() + 6)), '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
      answer = SppCommand(node, client, "\x0A" + bytes, false);
    } else if (step.rfind("stream:", 0) == 0) {
      // N bytes of the RFCOMM roles' client pattern, in writes of 1024 bytes.
      const size_t total = static_cast<size_t>(std::atoll(step.c_str() + 7));
      const uint64_t t0 = node.NowMs();
      const auto real0 = std::chrono::steady_clock::now();
      const uint64_t cpu0 = os::ProcessCpuMs();
      for (size_t at = 0; at < total; at += 1024) {
        std::string bytes = "\x0A";
        for (size_t i = at; i < std::min(total, at + 1024); ++i) bytes += static_cast<char>((i * 7 + 3 + (i >> 8)) & 0xFF);
        answer = SppCommand(node, client, bytes, false);
      }
      node.Put("spp_stream_ms", static_cast<long long>(node.NowMs() - t0));
      node.Put("spp_stream_real_us", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                               std::chrono::steady_clock::now() - real0)
                                                               .count()));
      node.Put("spp_stream_cpu_ms", static_cast<long long>(os::ProcessCpuMs() - cpu0));
    } else if (step.rfind("pull:", 0) == 0) {
      // The phone streams N bytes in 330-byte blocks; hub time moves until all of them, each
      // block a READ message, came through the notification connection.
      const size_t total = static_cast<size_t>(std::atoll(step.c_str() + 5));
      size_t want = 0;
      Change([&] { want = g_st.spp_raw.size() + total + (total + 329) / 330; });
      const uint64_t t0 = node.NowMs();
      const auto real0 = std::chrono::steady_clock::now();
      const uint64_t cpu0 = os::ProcessCpuMs();
      answer = SppCommand(node, client, "\x0Astream" + std::to_string(total), false);
      const uint64_t now = node.NowMs();
      node.Wait([&] { return g_spp_raw_size >= want; }, end_ms > now ? static_cast<uint32_t>(end_ms - now) : 1);
      node.Put("spp_pull_ms", static_cast<long long>(node.NowMs() - t0));
      node.Put("spp_pull_real_us", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                             std::chrono::steady_clock::now() - real0)
                                                             .count()));
      node.Put("spp_pull_cpu_ms", static_cast<long long>(os::ProcessCpuMs() - cpu0));
    } else if (step.rfind("wait:", 0) == 0) {
      StepUntil(node, [] { return false; }, node.NowMs() + static_cast<uint64_t>(std::atoll(step.c_str() + 5)));
    } else if (step == "bt-unpair" && hfp_role_bt_unpair != nullptr) {
      node.Put("bt_unpair_at", static_cast<long long>(node.NowMs()));
      node.Put("bt_unpair", hfp_role_bt_unpair(node, g_peer));
      node.Put("bt_unpair_done_at", static_cast<long long>(node.NowMs()));
      GkiStackLock lock;
      node.Put("record_after_unpair", btui_find_device_rec(g_peer) != nullptr ? 1 : 0);
      node.Put("links_after_unpair", static_cast<long long>(BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_BR_EDR) +
                                                            BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_LE)));
    } else if (step == "disconnect-phone") {
      node.Put("disconnect_phone_at", static_cast<long long>(node.NowMs()));
      bool done = false;
      std::thread control([&] {
        DisconnectPhone();
        Change([&] { done = true; });
      });
      StepUntil(node, [&] { return done; }, end_ms);
      control.join();
    }
    if (!answers.empty()) answers += "|";
    answers += answer;
    StepUntil(node, [] { return false; }, node.NowMs() + 200);
  }
  node.Put("spp_answers", answers);
  node.Put("spp_auto_reconnect", static_cast<long long>(spp_auto_reconnect_enabled()));
  if (client.notify != nullptr) {
    client.notify->Shutdown();
    client.reader.join();
  }
}

int Run(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  HfpSetLogObserver(PrintLog);
  SppSetLogObserver(PrintLog);
  if (!StepUntil(node, [] { return g_st.enabled; }, 30000)) {
    node.Put("error", "no enable");
    return 1;
  }
  HfpEnable();
  std::atomic<bool> stop{false};
  std::thread command(hfp_command_thread_entry, nullptr);
  std::thread sender(hfp_sender_thread_entry, nullptr);
  std::thread report(hfp_report_thread_entry, nullptr);
  std::thread sender_client(Listen, kHfpSenderPipe, &State::sender, &stop);
  const std::string spp_script = node.Text("spp", "");
  std::thread spp_socket;
  if (!spp_script.empty()) {
    btapp_dg_install_call_outs();
    // What the service's install fills for the hands-free side and the phone disconnect.
    phone_seam.sppserver_disconnect_by_command = sppserver_disconnect_by_command;
    phone_seam.spp_link_open = spp_link_open_now;
    SppBridgeSetPorts(0, 0);
    spp_stack_thread_entry(nullptr);
    spp_socket = ClockThread([] { spp_socket_thread_entry(nullptr); });
    AwaitStill([] { return SppBridgeCommandPort() != 0; });
  }
  std::thread report_client(Listen, kHfpReportPipe, &State::report, &stop);
  // Both clients in place, as the service sees them: a message before that is lost.
  AwaitStill(BothClientsIn);
  node.SleepUntil(1000);
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 20000));
  const std::string peer = node::Node::AddressText(g_peer);
  const bool pair = node.Number("pair", 0) != 0;
  if (node.Number("pair-close-first", 0) != 0) node.Put("pair_close_first", Command(node, "CMD=BT_PAIR_HFP_CLOSE;"));
  if (node.Number("open", 1) != 0) {
    const std::string answer =
        Command(node, std::string(pair ? "CMD=BT_PAIR_HFP_OPEN;KEY=" : "CMD=BT_HFP_OPEN;KEY=") + peer + ";");
    if (pair) node.Put("pair_open", answer);
    if (StepUntil(node, [] { return Heard(kHfpOpenResOk); }, end_ms)) {
      node.Put("conn_status", Command(node, "CMD=BT_GET_HFP_CONNECTION_STATUS;"));
      if (node.Number("answer", 0) != 0 &&
          StepUntil(node, [] { return g_st.sender.find(kHfpIncomingCallPrefix) != std::string::npos; }, end_ms)) {
        Command(node, "CMD=BT_HFP_ANSWER_CALL;");
      }
      if (node.Number("dial", 0) != 0) Command(node, "CMD=BT_HFP_DIAL_CALL;KEY=0246;");
      if (node.Number("hangup", 0) != 0) Command(node, "CMD=BT_HFP_HANGUP_CALL;");
      if (node.Number("ui", 0) != 0 && hfp_role_ui_road != nullptr) {
        const HfpRoleStep step = [&node](const std::function<bool()>& done, uint64_t until_ms) {
          return StepUntil(node, done, until_ms);
        };
        const HfpRoleCommand command = [&node](const std::string& text) { return Command(node, text); };
        hfp_role_ui_road(node, step, command, end_ms);
      }
      if (g_ancs) node.Put("ancs_open", hfp_role_ancs_open(node) ? 1 : 0);
      if (g_ancs_service) hfp_role_ancs_service_road(node, end_ms);
      if (!spp_script.empty()) RunSppScript(node, spp_script, end_ms);
    }
  } else if (!spp_script.empty()) {
    RunSppScript(node, spp_script, end_ms);
  }
  if (node.Has("close-ms")) {
    StepUntil(node, [] { return false; }, static_cast<uint64_t>(node.Number("close-ms", 0)));
    const std::string answer = Command(node, pair ? "CMD=BT_PAIR_HFP_CLOSE;" : "CMD=BT_HFP_CLOSE;");
    if (pair) node.Put("pair_close", answer);
  }
  if (node.Has("disconnect-phone-ms")) {
    StepUntil(node, [] { return false; }, static_cast<uint64_t>(node.Number("disconnect-phone-ms", 0)));
    bool done = false;
    std::thread control([&] {
      DisconnectPhone();
      Change([&] { done = true; });
    });
    StepUntil(node, [&] { return done; }, end_ms);
    control.join();
  }
  StepUntil(node, [] { return false; }, end_ms);
  // What the service's pipe threads were due to do by now is done: none of them is still to wake
  // from a wait whose time has passed, and a client it let go is back in (its "<gone>" recorded).
  auto* clock = dynamic_cast<os::VirtualClock*>(&os::GetClock());
  AwaitStill([&] { return (clock == nullptr || clock->NextDeadline() > clock->NowMs()) && BothClientsIn(); });
  State st;
  Change([&] { st = g_st; });
  node.Put("sender", st.sender);
  node.Put("report", st.report);
  if (!spp_script.empty()) {
    node.Put("spp_notify", st.spp_notify);
    if (node.Has("spp-peer-bytes")) PutSppStream(node, st.spp_raw, static_cast<size_t>(node.Number("spp-peer-bytes", 0)));
    spp_socket_stop();
    spp_stack_stop();
    spp_socket.join();
    phone_seam_reset();
  }
  stop = true;
  Change([] { g_st.stopping = true; });
  hfp_command_stop();
  hfp_sender_stop();
  hfp_report_stop();
  CLCC_timer_stop();
  host::JoinServiceThread(host::ServiceThreadSlot::kClccTimer, 5000);
  for (std::thread* t : {&command, &sender, &report, &sender_client, &report_client}) t->join();
  HfpSetLogObserver(nullptr);
  SppSetLogObserver(nullptr);
  if (g_ancs) hfp_role_ancs_stop(node);
  {
    GkiStackLock lock;
    BTA_HsDisable();
  }
  // The link to the phone goes once nothing uses it (L2CAP's idle time-out).
  StepUntil(node, [] {
    GkiStackLock lock;
    return !BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_BR_EDR);
  }, node.NowMs() + node.step_limit_ms());
  return 0;
}

const node::Role kHfpService("hfp-service", Run,
                             "--peer A [--pair 1] [--answer 1] [--dial 1] [--hangup 1] [--close-ms N] [--end-ms N] [--open 0] "
                             "[--pair-close-first 1] [--disconnect-phone-ms N] [--voice-folder DIR] [--ui 1] [--spp SCRIPT [--spp-loopback 1] [--spp-peer-bytes N]] [--ancs 1]",
                             SetUp);

}  // namespace
