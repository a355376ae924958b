// The audio gateway role of the stack node.
//
//   ag   the application's side of the audio gateway: enables BTA AG, registers --services
//        (HFP+HSP) with --features (0x07E9), page scan on. Its application answers "AT+CIND?" with
//        "0,0,1,4,0,3,0,0" and a dial with OK and the outgoing-call indicator (UNAT_RES with the OK
//        flag, then OUT_CALL_ORIG_RES). With --open 1 it opens --peer at --start-ms (1 s), with
//        --open-while-opening 1 as soon as the peer's RFCOMM connection to it is being set up
//        (from --start-ms on), and with --reopen 1 asks once more once open. Once the service-level connection is up: with
//        --call 1 in-band ring off and, --call-delay-ms (2000) later, an incoming call "0246" (129),
//        answered after --answer-ms (5000) with its voice link on this instance and, with
//        --end-call-ms N, ended N ms after it came; --out-call 1 plays a call "0357" dialled on the
//        phone instead (dialling, alerting 500 ms later, answered at --answer-ms); --waiting-ms N
//        brings a waiting call "0357" N ms after the call came, let go 6 s later; --hold-ms N puts
//        the call on hold then and takes it back 2 s later. "AT+CLCC" is answered with the calls
//        as they stand. With --audio-open-ms N the voice
//        link is asked for then. With --sco-data N the voice path is HCI and N frames of 48 bytes go
//        out at the voice rate once the link it asked for is up. With --close-ms N the connection is closed then. Ends at
//        --end-ms (20 s), or with --until-dial 1 as soon as a dial came. With --ziva 1 the chip vendor's handler is installed (BTA_ZivaInit) right
//        after the enable.
//        With --app 1 the audio gateway application and its call model answer instead of the
//        test's answers above (the services, instances and features from the configuration's
//        defaults without security, --features replacing the features when given); --phone "MS:EVENT[:NUMBER],..."
//        plays the network's side at those times: "incoming" and "waiting" add the caller NUMBER,
//        "alert" (the far end answers) and "hangup" (the far end goes: call id NUMBER dropped).
//        With --voice-folder DIR the application's voice path over HCI replaces the role's own
//        call-outs (set up by tests/services/phone/sco_voice_role.cpp, which names what it plays
//        and records in DIR).
//        Results then: registered, calls (the call list as "id:state:number" at the end).
//        With --spp 1 (the phone role) a serial-port server listens beside the gateway (data
//        gateway, service id 1, no security) and plays the phone's companion: every block it
//        receives is recorded, and a block that is one of the words below is answered at once:
//        "hello" with "world", "sendN" with N bytes, "streamN" with N bytes of the RFCOMM roles'
//        server pattern in 330-byte blocks (topped up every 10 ms of hub time), "disconnect" with the
//        companion's 71-byte disconnect frame, "split" with that frame in two blocks, "off" with the
//        companion's auto-reconnect-disable frame, "close" by closing the serial link; with --spp-echo 1 every block goes back as it came. With
//        --spp-greet 1 it sends "hi" as soon as a serial link opens. Results:
//        spp_opens, spp_closes, spp_close_ms (when the first close came, -1: none), spp_rx_blocks (each block's length, "," between), spp_rx (what
//        came, up to 64 bytes, as text), spp_rx_bytes (all received but a "streamN"), spp_rx_span_ms, spp_rx_span_real_us,
//        spp_rx_span_cpu_ms (from the first received block to the last: hub time, real time, CPU).
//        With --ancs 1 (the phone role) the phone's LE side runs beside the gateway
//        (tests/services/phone/ancs_role.cpp): an LE-only advertiser named --name with the
//        notification service and, with --rux 1, the companion's settings service; once
//        subscribed it announces an SMS; an incoming call waits until the client has had the SMS,
//        sends its call-setup indicator, announces the call ("com.apple.mobilephone", title
//        "Ann"), waits until the client has had its record and --call-name-ms (3000) more, and
//        rings. Its results add le_disconnect_ms (when its LE link first dropped, -1: never).
//        Results: events (codes in order), open_call_ms (when it asked to open), open_ms (when an
//        open succeeded), close_ms (when the link first closed), open_status, open_initiator, conn_features,
//        conn_codecs, bac, dial, bind, audio_open_status, sco_rx (voice bytes received); registered
//        once it is ready for a peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "app/btui_app.h"
#include "bta/dg/bta_dg_api.h"
#include "bta/dg/bta_dg_co.h"
#include "stack/rfcomm/port_api.h"
#include "app/profiles/btapp_ag.h"
#include "bta/ag/bta_ag_int.h"
#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/process.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

// Filled by the voice path's role file when it is linked into the node.
void (*ag_role_voice_setup)(node::Node& node) = nullptr;
// Filled by the notification service's role file: the phone's LE side (--ancs 1), started once
// the gateway is registered, and told of the incoming call before the gateway rings (step 0: until
// its notifications so far are through; step 1: the call's own).
void (*ag_role_le_phone_start)(node::Node& node) = nullptr;
void (*ag_role_le_phone_call)(node::Node& node, int step) = nullptr;
void (*ag_role_le_phone_put)(node::Node& node) = nullptr;

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT16 kFrame = 48;
constexpr UINT16 kScoRoom = 8;  // room for the HCI SCO header in front of the data

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

struct AgState {
  std::string events;
  std::map<std::string, std::string> values;
  bool conn = false;
  bool open = false;
  bool opened_ever = false;
  long long sco_rx = 0;
  UINT16 sco_handle = 0;  // set when the voice path opens, with the event that says data is ready
  UINT16 sco_event = 0;
};
AgState g_ag;
int g_sco_frames = 0;  // BTU task only once set

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += ",";
  *list += item;
}

bool HasEvent(UINT8 event) {
  const std::string s = "," + g_ag.events + ",";
  return s.find("," + std::to_string(event) + ",") != std::string::npos;
}

// ----- Voice data through the call-outs ------------------------------------------------------------

std::deque<BT_HDR*> g_out;  // BTU task only

void CoScoInit(tBTM_ESCO_SETUP* p_params, UINT8) {
  p_params->input_data_path = 0;
  p_params->output_data_path = 0;
}
void CoScoOpen(UINT16 handle, UINT8, UINT16 event) {
  Signal([handle, event] {
    g_ag.sco_handle = handle;
    g_ag.sco_event = event;
  });
}
void CoScoClose(void) {
  while (!g_out.empty()) {
    GKI_freebuf(g_out.front());
    g_out.pop_front();
  }
}
void CoScoIn(BT_HDR* p_buf, UINT8) {
  constexpr UINT16 kHeader = 3;
  const long long n = p_buf->len > kHeader ? p_buf->len - kHeader : 0;
  GKI_freebuf(p_buf);
  Signal([n] { g_ag.sco_rx += n; });
}
BT_HDR* CoScoOut(void) {
  if (g_out.empty()) return nullptr;
  BT_HDR* p = g_out.front();
  g_out.pop_front();
  return p;
}

// Sends the frames at the voice rate (one 48-byte frame every 6 ms), each announced with the
// voice path's event, as a voice source does.
void SendVoice(node::Node& node) {
  AgState st;
  if (!node.Wait([&] {
        st = g_ag;
        return st.sco_event != 0;
      })) {
    return;
  }
  constexpr uint64_t kFrameMs = 6;
  const uint64_t start = node.NowMs();
  for (int i = 0; i < g_sco_frames; ++i) {
    node.SleepUntil(start + static_cast<uint64_t>(i) * kFrameMs);
    GkiStackLock lock;
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kScoRoom + kFrame)));
    auto* p_evt = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
    if (p == nullptr || p_evt == nullptr) break;
    *p = {0, kFrame, kScoRoom, 0};
    std::memset(reinterpret_cast<UINT8*>(p + 1) + kScoRoom, 0x5A, kFrame);
    g_out.push_back(p);
    *p_evt = {st.sco_event, 0, 0, st.sco_handle};
    bta_sys_post_msg(p_evt);
  }
}

// ----- Application --------------------------------------------------------------------------------

void Answer(UINT16 handle, UINT8 result, const tBTA_AG_RES_DATA& d) { BTA_AgResult(handle, result, &d); }

// The phone's call list as "+CLCC" answers it, one call per '|' part; BTU task
// only once the stack runs, so it is set under the stack lock.
std::string g_calls;

void SetCalls(const std::string& calls) {
  GkiStackLock lock;
  g_calls = calls;
}
void Result(UINT8 result, const tBTA_AG_RES_DATA& d) {
  GkiStackLock lock;
  Answer(1, result, d);
}
void Hold(UINT16 value) {
  tBTA_AG_RES_DATA d = {};
  d.ind_id = BTA_AG_IND_CALLHELD;
  d.ind_value = value;
  Result(BTA_AG_IND_RES, d);
}

void OnAg(UINT8 event, tBTA_AG* p) {
  std::map<std::string, std::string> v;
  std::string list_key, list_item;
  switch (event) {
    case BTA_AG_OPEN_EVT:
      list_key = "open_status";
      list_item = std::to_string(p->open.hdr.status);
      v["open_initiator"] = std::to_string(p->open.initiator);
      if (p->open.hdr.status == BTA_AG_SUCCESS) v["open_ms"] = std::to_string(node::Current().NowMs());
      break;
    case BTA_AG_CONN_EVT:
      v["conn_features"] = std::to_string(p->conn.peer_features);
      v["conn_codecs"] = std::to_string(p->conn.peer_codecs);
      break;
    case BTA_AG_AT_CIND_EVT: {
      tBTA_AG_RES_DATA d = {};
      std::strcpy(d.str, "0,0,1,4,0,3,0,0");
      Answer(p->val.hdr.handle, BTA_AG_CIND_RES, d);
      break;
    }
    case BTA_AG_AT_D_EVT: {
      v["dial"] = p->val.str;
      tBTA_AG_RES_DATA d = {};
      d.ok_flag = BTA_AG_OK_CONTINUE;
      Answer(p->val.hdr.handle, BTA_AG_UNAT_RES, d);
      Answer(p->val.hdr.handle, BTA_AG_OUT_CALL_ORIG_RES, tBTA_AG_RES_DATA{});
      break;
    }
    case BTA_AG_AT_CLCC_EVT: {
      // One result per call ('|' parts of the list), the OK with the last.
      size_t from = 0;
      for (;;) {
        const size_t bar = g_calls.find('|', from);
        tBTA_AG_RES_DATA d = {};
        std::snprintf(d.str, sizeof(d.str), "%s", g_calls.substr(from, bar - from).c_str());
        d.ok_flag = bar == std::string::npos ? BTA_AG_OK_CONTINUE : BTA_AG_OK_DONE;
        Answer(p->val.hdr.handle, BTA_AG_CLCC_RES, d);
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
      break;
    }
    case BTA_AG_AT_BAC_EVT:
      v["bac"] = std::to_string(p->val.num);
      break;
    case BTA_AG_AT_BIND_EVT:
      list_key = "bind";
      list_item = p->val.str;
      break;
    case BTA_AG_AUDIO_OPEN_EVT:
      v["audio_open_status"] = std::to_string(p->hdr.status);
      break;
    default:
      break;
  }
  const std::string now = std::to_string(node::Current().NowMs());
  Signal([=] {
    Add(&g_ag.events, std::to_string(event));
    for (const auto& [k, val] : v) g_ag.values[k] = val;
    if (!list_key.empty()) Add(&g_ag.values[list_key], list_item);
    if (event == BTA_AG_OPEN_EVT && p->open.hdr.status == BTA_AG_SUCCESS) g_ag.open = g_ag.opened_ever = true;
    if (event == BTA_AG_CLOSE_EVT) {
      g_ag.open = false;
      if (g_ag.values.count("close_ms") == 0) g_ag.values["close_ms"] = now;
    }
    if (event == BTA_AG_CONN_EVT) g_ag.conn = true;
  });
}

// ----- The phone's serial port (--spp 1) ------------------------------------------------------------

struct SerialState {
  int opens = 0;
  int closes = 0;
  long long first_close_ms = -1;
  UINT16 handle = 0;
  std::string rx_blocks;
  std::string rx;
  // The received stream's size and when its first and last blocks came (hub time, real time,
  // the process's CPU).
  long long rx_bytes = 0;
  long long rx_first_ms = -1, rx_last_ms = -1;
  long long rx_first_real_us = 0, rx_last_real_us = 0;
  long long rx_first_cpu_ms = 0, rx_last_cpu_ms = 0;
  bool streaming = false;  // a "streamN" came
};
SerialState g_serial;
bool g_serial_echo = false;
bool g_serial_greet = false;
constexpr UINT16 kSerialOffset = 18;  // room for the L2CAP and RFCOMM headers

void SerialSend(UINT16 port, const std::string& bytes) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kSerialOffset + bytes.size())));
  if (p == nullptr) return;
  p->offset = kSerialOffset;
  p->len = static_cast<UINT16>(bytes.size());
  p->event = 0;
  p->layer_specific = 0;
  std::memcpy(reinterpret_cast<UINT8*>(p + 1) + kSerialOffset, bytes.data(), bytes.size());
  bta_dg_ci_rx_writebuf(port, p);
}

std::string CompanionFrame(const std::string& json) {
  std::string f = "6N110000";
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((json.size() >> shift) & 0xFF);
  return f + json + "6N11";
}

// A stream of the RFCOMM roles' server pattern to the client's bridge, in blocks of
// kStreamBlock bytes, topped up every 10 ms of hub time while the port holds little (the stack
// lock held).
constexpr size_t kStreamBlock = 330;
UINT16 g_stream_port = 0;
long long g_stream_at = 0;
long long g_stream_left = 0;

void SerialStreamMore(UINT16 port) {
  tPORT_STATUS status = {};
  if (PORT_GetQueueStatus(port, &status) != PORT_SUCCESS || status.out_queue_size > 4 * kStreamBlock) return;
  for (int k = 0; k < 4 && g_stream_left > 0; ++k) {
    const size_t n = static_cast<size_t>(std::min<long long>(kStreamBlock, g_stream_left));
    std::string block(n, '\0');
    for (size_t i = 0; i < n; ++i) {
      const auto at = static_cast<size_t>(g_stream_at) + i;
      block[i] = static_cast<char>((at * 13 + 5 + (at >> 8)) & 0xFF);
    }
    SerialSend(port, block);
    g_stream_at += static_cast<long long>(n);
    g_stream_left -= static_cast<long long>(n);
  }
}

// BTU task: what the client's bridge sent.
void SerialReceived(UINT16 port, const std::string& block) {
  if (g_serial_echo) {
    SerialSend(port, block);
  } else if (block.rfind("stream", 0) == 0) {
    g_stream_port = port;
    g_stream_at = 0;
    g_stream_left = std::atoll(block.c_str() + 6);
    SerialStreamMore(port);
    Signal([] { g_serial.streaming = true; });
  } else if (block == "hello") {
    SerialSend(port, "world");
  } else if (block.rfind("send", 0) == 0) {
    SerialSend(port, std::string(static_cast<size_t>(std::atoi(block.c_str() + 4)), 'p'));
  } else if (block == "disconnect" || block == "split") {
    const std::string frame = CompanionFrame(R"({"msg_type":"bsp","metadata":[{"action":"disconnect"}]})");
    if (block == "disconnect") {
      SerialSend(port, frame);
    } else {
      SerialSend(port, frame.substr(0, 30));
      SerialSend(port, frame.substr(30));
    }
  } else if (block == "off") {
    SerialSend(port, CompanionFrame(R"({"metadata":{"enable":false},"msg_type":"auto_reconnect"})"));
  } else if (block == "close") {
    BTA_DgClose(g_serial.handle);
  }
}

UINT8 SerialInit(UINT16, UINT8) { return BTA_DG_RX_PUSH_BUF | BTA_DG_TX_PULL; }
void SerialOpen(UINT16 port, UINT8, UINT8, UINT16) {
  if (g_serial_greet) SerialSend(port, "hi");
}
void SerialClose(UINT16, UINT8) {}
void SerialTxPath(UINT16 port, UINT8) {
  for (;;) {
    BT_HDR* p = nullptr;
    if (PORT_Read(port, &p) != PORT_SUCCESS || p == nullptr) return;
    const std::string block(reinterpret_cast<char*>(p + 1) + p->offset, p->len);
    GKI_freebuf(p);
    const long long now = static_cast<long long>(node::Current().NowMs());
    const long long real_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto cpu_ms = static_cast<long long>(os::ProcessCpuMs());
    const bool stream_word = block.rfind("stream", 0) == 0;
    Signal([block, now, real_us, cpu_ms, stream_word] {
      Add(&g_serial.rx_blocks, std::to_string(block.size()));
      if (g_serial.rx.size() < 64) g_serial.rx += block.substr(0, 64 - g_serial.rx.size());
      if (stream_word) return;  // a request, not part of what the client streams
      if (g_serial.rx_bytes == 0) {
        g_serial.rx_first_ms = now;
        g_serial.rx_first_real_us = real_us;
        g_serial.rx_first_cpu_ms = cpu_ms;
      }
      g_serial.rx_bytes += static_cast<long long>(block.size());
      g_serial.rx_last_ms = now;
      g_serial.rx_last_real_us = real_us;
      g_serial.rx_last_cpu_ms = cpu_ms;
    });
    SerialReceived(port, block);
  }
}
void SerialRxPath(UINT16, UINT8, UINT16) {}
void SerialTxWrite(UINT16, UINT8, UINT8*, UINT16) {}
void SerialTxWriteBuf(UINT16, UINT8, BT_HDR* p) { GKI_freebuf(p); }
void SerialRxFlow(UINT16, UINT8, BOOLEAN) {}
void SerialControl(UINT16, UINT8, UINT8, UINT8) {}

void OnSerial(UINT8 event, tBTA_DG* p) {
  if (event == BTA_DG_OPEN_EVT) {
    const UINT16 handle = p->open.handle;
    Signal([handle] {
      g_serial.handle = handle;
      ++g_serial.opens;
    });
  } else if (event == BTA_DG_CLOSE_EVT) {
    const long long now = static_cast<long long>(node::Current().NowMs());
    Signal([now] {
      if (g_serial.closes++ == 0) g_serial.first_close_ms = now;
    });
  }
}

// The stack lock held.
void SerialStart(node::Node& node) {
  g_serial_echo = node.Number("spp-echo", 0) != 0;
  g_serial_greet = node.Number("spp-greet", 0) != 0;
  bta_dg_co = {SerialInit, SerialOpen, SerialClose, SerialTxPath, SerialRxPath, SerialTxWrite, SerialTxWriteBuf,
               SerialRxFlow, SerialControl};
  BTA_DgEnable(OnSerial);
  BTA_DgListen(BTA_DG_SPP_SERVICE_ID, 0, "Serial Port", 0);
}

// Until the end: once a "streamN" came, tops the stream up every 10 ms of hub time until all of
// it is written.
void SerialStreamUntil(node::Node& node, uint64_t end_ms) {
  if (node.NowMs() >= end_ms ||
      !node.Wait([] { return g_serial.streaming; }, static_cast<uint32_t>(end_ms - node.NowMs()))) {
    return;
  }
  while (node.NowMs() < end_ms) {
    {
      GkiStackLock lock;
      if (g_stream_left == 0) return;
      SerialStreamMore(g_stream_port);
    }
    node.Sleep(10);
  }
}

void SerialPut(node::Node& node) {
  SerialState st;
  node.Wait([&] {
    st = g_serial;
    return true;
  });
  node.Put("spp_opens", st.opens);
  node.Put("spp_closes", st.closes);
  node.Put("spp_close_ms", st.first_close_ms);
  node.Put("spp_rx_blocks", st.rx_blocks);
  node.Put("spp_rx", st.rx);
  node.Put("spp_rx_bytes", st.rx_bytes);
  node.Put("spp_rx_span_ms", st.rx_last_ms - st.rx_first_ms);
  node.Put("spp_rx_span_real_us", st.rx_last_real_us - st.rx_first_real_us);
  node.Put("spp_rx_span_cpu_ms", st.rx_last_cpu_ms - st.rx_first_cpu_ms);
  GkiStackLock lock;
  BTA_DgDisable();
}

int RunAg(node::Node& node, bool serial) {
  BD_ADDR peer = {};
  const bool opens = node.Number("open", 0) != 0 || node.Number("reopen", 0) != 0 ||
                     node.Number("open-while-opening", 0) != 0;
  if (opens && !node.Peer(peer)) return 2;
  const UINT32 services = static_cast<UINT32>(node.Number("services", BTA_HSP_SERVICE_MASK_AG | BTA_HFP_SERVICE_MASK_AG));
  const UINT32 features = static_cast<UINT32>(node.Number("features", 0x07E9));
  g_sco_frames = static_cast<int>(node.Number("sco-data", 0));
  {
    GkiStackLock lock;
    if (node.Has("voice-folder") && ag_role_voice_setup != nullptr) ag_role_voice_setup(node);
    if (g_sco_frames > 0) {
      bta_ag_co.bta_dm_sco_co_init = CoScoInit;
      bta_ag_co.bta_dm_sco_co_open = CoScoOpen;
      bta_ag_co.bta_dm_sco_co_close = CoScoClose;
      bta_ag_co.bta_dm_sco_co_in_data = CoScoIn;
      bta_ag_co.bta_dm_sco_co_out_data = CoScoOut;
    }
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BTA_AgEnable(BTA_AG_PARSE, OnAg);
    if (serial) SerialStart(node);
  }
  node.Wait([] { return HasEvent(BTA_AG_ENABLE_EVT); });
  {
    GkiStackLock lock;
    if (node.Number("ziva", 0) != 0) BTA_ZivaInit();
    const char* const names[2] = {"Headset Gateway", "Handsfree Gateway"};
    BTA_AgRegister(services, 0, features, names, 2);
  }
  node.Wait([] { return HasEvent(BTA_AG_REGISTER_EVT); });
  const bool le_phone = node.Number("ancs", 0) != 0 && ag_role_le_phone_start != nullptr;
  if (le_phone) ag_role_le_phone_start(node);
  node.Put("registered", 1);
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  if (node.Number("open-while-opening", 0) != 0) {
    // Opens as soon as the peer's RFCOMM connection to this side is on its way.
    const uint64_t limit = node.NowMs() + static_cast<uint64_t>(node.step_limit_ms());
    for (;;) {
      {
        GkiStackLock lock;
        BD_ADDR opening = {};
        if (PORT_IsOpening(opening)) {
          BTA_AgOpen(1, peer, 0, services);
          node.Put("open_call_ms", static_cast<long long>(node.NowMs()));
          break;
        }
      }
      if (node.NowMs() > limit) break;
      node.Sleep(1);
    }
  } else if (node.Number("open", 0) != 0) {
    GkiStackLock lock;
    BTA_AgOpen(1, peer, 0, services);
  }
  node.Wait([] { return g_ag.conn; }, 4 * node.step_limit_ms());
  const uint64_t slc_ms = node.NowMs();
  if (node.Number("reopen", 0) != 0) {
    GkiStackLock lock;
    BTA_AgOpen(1, peer, 0, services);
  }
  const bool out_call = node.Number("out-call", 0) != 0;
  if (node.Number("call", 0) != 0 || out_call) {
    // The call comes once the unit's set-up (its "AT+CLIP=1" above all) is through.
    const uint64_t call_ms = slc_ms + static_cast<uint64_t>(node.Number("call-delay-ms", 2000));
    node.SleepUntil(call_ms);
    if (out_call) {
      // Dialled on the phone itself: dialling, then ringing at the far end half a second later.
      SetCalls("1,0,2,0,0,\"0357\",129");
      Result(BTA_AG_OUT_CALL_ORIG_RES, tBTA_AG_RES_DATA{});
      node.SleepUntil(call_ms + 500);
      SetCalls("1,0,3,0,0,\"0357\",129");
      Result(BTA_AG_OUT_CALL_ALERT_RES, tBTA_AG_RES_DATA{});
    } else {
      SetCalls("1,1,4,0,0,\"0246\",129");
      if (le_phone && ag_role_le_phone_call != nullptr) {
        // As a phone does: the call-setup indicator first, the call's notification on the LE
        // side, then the ring with the caller's number.
        ag_role_le_phone_call(node, 0);
        tBTA_AG_RES_DATA d = {};
        d.ind_id = BTA_AG_IND_CALLSETUP;
        d.ind_value = 1;
        Result(BTA_AG_IND_RES, d);
        ag_role_le_phone_call(node, 1);
      }
      Result(BTA_AG_INBAND_RING_RES, tBTA_AG_RES_DATA{});
      tBTA_AG_RES_DATA d = {};
      std::strcpy(d.str, "\"0246\"");
      d.num = 129;
      Result(BTA_AG_IN_CALL_RES, d);
    }
    node.SleepUntil(call_ms + static_cast<uint64_t>(node.Number("answer-ms", 5000)));
    {
      tBTA_AG_RES_DATA d = {};
      d.audio_handle = 1;
      SetCalls(out_call ? "1,0,0,0,0,\"0357\",129" : "1,1,0,0,0,\"0246\",129");
      Result(out_call ? BTA_AG_OUT_CALL_CONN_RES : BTA_AG_IN_CALL_CONN_RES, d);
    }
    if (node.Has("waiting-ms")) {
      // A second caller while the first talks; let go 6 s later, past the unit's wait for a number.
      const uint64_t waiting_ms = call_ms + static_cast<uint64_t>(node.Number("waiting-ms", 0));
      node.SleepUntil(waiting_ms);
      SetCalls("1,1,0,0,0,\"0246\",129|2,1,5,0,0,\"0357\",129");
      tBTA_AG_RES_DATA d = {};
      std::strcpy(d.str, "\"0357\",129");
      Result(BTA_AG_CALL_WAIT_RES, d);
      node.SleepUntil(waiting_ms + 6000);
      SetCalls("1,1,0,0,0,\"0246\",129");
      Result(BTA_AG_CALL_CANCEL_RES, tBTA_AG_RES_DATA{});
    }
    if (node.Has("hold-ms")) {
      // The call is put on hold (held, none active) and taken back 2 s later.
      const uint64_t hold_ms = call_ms + static_cast<uint64_t>(node.Number("hold-ms", 0));
      node.SleepUntil(hold_ms);
      SetCalls("1,1,1,0,0,\"0246\",129");
      Hold(2);
      node.SleepUntil(hold_ms + 2000);
      SetCalls("1,1,0,0,0,\"0246\",129");
      Hold(0);
    }
    if (node.Has("end-call-ms")) {
      node.SleepUntil(call_ms + static_cast<uint64_t>(node.Number("end-call-ms", 0)));
      SetCalls("");
      Result(BTA_AG_END_CALL_RES, tBTA_AG_RES_DATA{});
    }
  }
  if (node.Has("audio-open-ms")) {
    node.SleepUntil(static_cast<uint64_t>(node.Number("audio-open-ms", 0)));
    {
      GkiStackLock lock;
      BTA_AgAudioOpen(1);
    }
    if (g_sco_frames > 0) SendVoice(node);
  }
  if (node.Has("close-ms")) {
    node.SleepUntil(static_cast<uint64_t>(node.Number("close-ms", 0)));
    GkiStackLock lock;
    BTA_AgClose(1);
  }
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 20000));
  if (node.Number("until-dial", 0) != 0 && node.NowMs() < end_ms) {
    node.Wait([] { return g_ag.values.count("dial") != 0; }, static_cast<uint32_t>(end_ms - node.NowMs()));
  } else {
    if (serial) SerialStreamUntil(node, end_ms);
    node.SleepUntil(end_ms);
  }
  AgState st;
  node.Wait([&] {
    st = g_ag;
    return true;
  });
  node.Put("events", st.events);
  node.Put("sco_rx", st.sco_rx);
  for (const auto& [k, v] : st.values) node.Put(k, v);
  if (serial) SerialPut(node);
  if (le_phone && ag_role_le_phone_put != nullptr) ag_role_le_phone_put(node);
  {
    GkiStackLock lock;
    BTA_AgDisable();
  }
  node.Wait([] { return HasEvent(BTA_AG_DISABLE_EVT); });
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

// ----- The gateway application (--app 1) ------------------------------------------------------------

// The application task takes the gateway's messages and lets them go.
UINT32 AppTask(UINT32) {
  for (;;) {
    if (!(GKI_wait(0xFFFF, 0) & TASK_MBOX_0_EVT_MASK)) continue;
    while (void* p_msg = GKI_read_mbox(BTUI_APP_MBOX)) GKI_freebuf(p_msg);
  }
}

void SetUpAg(node::Node& node) {
  if (node.Number("app", 0) == 0) return;
  btu_seams.app_create_tasks = [] { bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP"); };
}

// One network event of the --phone script.
void PhoneEvent(const std::string& what, const std::string& number) {
  GkiStackLock lock;
  UINT8 event = 0;
  if (what == "incoming") event = BTUI_AG_EVT_INCOMING;
  else if (what == "waiting") event = BTUI_AG_EVT_WAITING;
  else if (what == "alert") event = BTUI_AG_EVT_REMOTE_ALERT;
  else if (what == "hangup") event = BTUI_AG_EVT_REMOTE_HANGUP;
  else return;
  if (event == BTUI_AG_EVT_REMOTE_HANGUP) {
    btui_ag_drop_call(static_cast<UINT8>(std::atoi(number.c_str())));
  } else if (!number.empty()) {
    tBTUI_AG_CALL* p = btui_ag_get_free_call();
    if (p == nullptr) return;
    p->in_use = 1;
    p->call_id = btui_ag_get_new_call_id();
    p->state = BTUI_AG_CALL_INCOMING;
    p->direction = 1;
    btui_ag_copy_number(p->number, number.c_str(), BTUI_AG_NUM_LEN);
    p->type = BTUI_AG_NUM_NATIONAL;
  }
  btui_ag_proc_call_event(btapp_ag_cb.cur_handle, event, 0);
}

// Waits until `done` holds, read under the stack lock, for at most the step limit.
bool WaitStack(node::Node& node, const std::function<bool()>& done) {
  const uint64_t limit = node.NowMs() + static_cast<uint64_t>(node.step_limit_ms());
  for (;;) {
    {
      GkiStackLock lock;
      if (done()) return true;
    }
    if (node.NowMs() > limit) return false;
    node.Sleep(1);
  }
}

int RunAgApp(node::Node& node) {
  {
    GkiStackLock lock;
    btui_cfg_set_defaults();
    btui_cfg.ag_security = 0;  // no pairing agent on this node
    if (node.Has("features")) btui_cfg.ag_features = static_cast<UINT32>(node.Number("features", 0));
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btapp_ag_start();
  }
  if (!WaitStack(node, [] { return btapp_ag_cb.inst[0].handle != 0; })) return 1;
  node.Put("registered", 1);
  // "MS:EVENT[:NUMBER]" items in time order.
  const std::string script = node.Text("phone", "");
  for (size_t from = 0; from < script.size();) {
    size_t comma = script.find(',', from);
    if (comma == std::string::npos) comma = script.size();
    const std::string item = script.substr(from, comma - from);
    from = comma + 1;
    const size_t c1 = item.find(':');
    if (c1 == std::string::npos) continue;
    const size_t c2 = item.find(':', c1 + 1);
    const std::string what = item.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    node.SleepUntil(static_cast<uint64_t>(std::atoll(item.c_str())));
    PhoneEvent(what, c2 == std::string::npos ? "" : item.substr(c2 + 1));
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("end-ms", 20000)));
  std::string calls;
  {
    GkiStackLock lock;
    for (const tBTUI_AG_CALL& c : btui_ag_call_ent) {
      if (c.in_use) Add(&calls, std::to_string(c.call_id) + ":" + std::to_string(c.state) + ":" + c.number);
    }
    btapp_ag_disable();
  }
  node.Put("calls", calls);
  WaitStack(node, [] { return btapp_ag_cb.enabled == 0; });
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

int RunAgRole(node::Node& node) {
  return node.Number("app", 0) != 0 ? RunAgApp(node) : RunAg(node, node.Number("spp", 0) != 0);
}
// The phone: the gateway with its serial port.
int RunPhone(node::Node& node) { return RunAg(node, true); }

const node::Role kAg("ag", RunAgRole,
                     "[--peer ADDR] [--services N] [--features N] [--open 1 | --open-while-opening 1] [--start-ms N] [--reopen 1] [--call 1 "
                     "[--call-delay-ms N] [--answer-ms N] [--end-call-ms N] [--waiting-ms N] [--hold-ms N]] [--out-call 1] [--audio-open-ms N] [--sco-data N] [--close-ms N] [--end-ms N] [--until-dial 1] [--ziva 1] "
                     "| --app 1 [--features N] [--phone MS:EVENT[:NUMBER],...] [--end-ms N]",
                     SetUpAg);
const node::Role kPhone("phone", RunPhone, "the ag role's options with --spp 1 [--spp-echo 1] [--spp-greet 1] [--ancs 1 --name TEXT [--rux 1 [--rux-text TEXT]] [--call-name-ms N]]", SetUpAg);

}  // namespace
