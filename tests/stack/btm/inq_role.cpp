// Discovery roles of the stack node: devices to find and a stack that finds them and asks their
// names.
//
//   inq-target      sets its class of device (--class), becomes discoverable (with --limited 1 in
//                   limited discoverable mode) and connectable, and
//                   with --long-name takes a 248-byte name and with --eir a complete list of the
//                   16-bit UUIDs given, with --name its complete local name in the same
//                   extended inquiry response, followed by the structures --eir-hex gives as
//                   hexadecimal bytes; stays until --until-ms.
//   inq-discoverer  at --start-ms (1 s) runs three inquiries with the class filter --class/--mask,
//                   in inquiry modes 0, 1 and 2; then asks --long's name through the device
//                   manager while a second request is refused as busy, and sends plain name requests
//                   to --names (two addresses) at once, which the page queue sends one after
//                   another; at --silent-at-ms asks --silent for its name, which nobody answers.
//
// Options (target): --class 0xNNNNNN --limited 1 --long-name 0|1 --eir 110B,110E --name TEXT --eir-hex HEX
//          --until-ms N
// Options (discoverer): --class 0xNNNNNN --mask 0xNNNNNN --duration N (2) --long ADDR
//          --names ADDR,ADDR --silent ADDR --silent-at-ms N
// Results (discoverer), per inquiry mode m: mode_result_m, start_m, status_m, num_resp_m,
//          results_m (callbacks), rssi_m (of the first), eir_m (results with EIR data), sink_m
//          (results whose service mask has 0x110B), walk_m (the walk of the last inquiry:
//          addresses in order); then busy_name, name_status, name_len, name_terminated,
//          plain_names (completions seen), silent_start, silent_status, silent_ms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanRepetitionR1 = 1;
constexpr UINT16 kAudioSink = 0x110B;

// A class of device as a number, most significant byte first into DEV_CLASS.
void ToDevClass(long long v, UINT8* dc) {
  dc[0] = static_cast<UINT8>(v >> 16);
  dc[1] = static_cast<UINT8>(v >> 8);
  dc[2] = static_cast<UINT8>(v);
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// ----- Target ------------------------------------------------------------------------------------

int RunTarget(node::Node& node) {
  {
    GkiStackLock lock;
    DEV_CLASS dc;
    ToDevClass(node.Number("class", 0x200404), dc);
    BTM_SetDeviceClass(dc);
    BTM_SetDiscoverability(node.Number("limited", 0) != 0 ? BTM_LIMITED_DISCOVERABLE : BTM_GENERAL_DISCOVERABLE, 0, 0);
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
    if (node.Number("long-name", 0) != 0) {
      UINT8 name[BTM_MAX_REM_NAME_LEN];
      for (int i = 0; i < BTM_MAX_REM_NAME_LEN; ++i) name[i] = static_cast<UINT8>('a' + i % 26);
      btsnd_hcic_change_name(name);
    }
    const std::vector<std::string> uuids = Split(node.Text("eir"));
    const std::string name = node.Text("name");
    const std::string more = node.Text("eir-hex");
    if (!uuids.empty() || !name.empty() || !more.empty()) {
      auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(HCI_CMD_POOL_ID));
      UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + HCIC_EIR_DATA_OFFSET;
      std::memset(p, 0, HCIC_EIR_DATA_LEN);
      if (!uuids.empty()) {
        p[0] = static_cast<UINT8>(1 + 2 * uuids.size());
        p[1] = BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
        for (size_t i = 0; i < uuids.size(); ++i) {
          const unsigned long u = std::strtoul(uuids[i].c_str(), nullptr, 16);
          p[2 + 2 * i] = static_cast<UINT8>(u);
          p[3 + 2 * i] = static_cast<UINT8>(u >> 8);
        }
        p += 1 + p[0];
      }
      if (!name.empty()) {
        p[0] = static_cast<UINT8>(1 + name.size());
        p[1] = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
        std::memcpy(p + 2, name.data(), name.size());
        p += 1 + p[0];
      }
      UINT8* const end = reinterpret_cast<UINT8*>(p_buf + 1) + HCIC_EIR_DATA_OFFSET + HCIC_EIR_DATA_LEN;
      for (size_t i = 0; i + 1 < more.size() && p < end; i += 2)
        *p++ = static_cast<UINT8>(std::strtoul(more.substr(i, 2).c_str(), nullptr, 16));
      node.Put("eir_write", BTM_WriteEIR(p_buf));
    }
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("until-ms", 60000)));
  return 0;
}

const node::Role kTarget("inq-target", RunTarget, "[--class N] [--limited 1] [--long-name 0|1] [--eir UUID,...] [--name TEXT] [--eir-hex HEX] [--until-ms N]");

// ----- Discoverer ----------------------------------------------------------------------------------

// Written by the callbacks through Node::Signal, read by the script inside Node::Wait.
struct State {
  std::vector<tBTM_INQ_RESULTS> results;
  int with_eir = 0;
  bool complete = false;
  tBTM_INQUIRY_CMPL cmpl{};
  bool named = false;
  tBTM_REMOTE_DEV_NAME name{};
  int plain_names = 0;
};
State g_st;
tBTU_EVT_SINK* g_inq_rmt_name = nullptr;

void OnResult(tBTM_INQ_RESULTS* p, const UINT8* p_eir) {
  const tBTM_INQ_RESULTS r = *p;
  node::Current().Signal([&] {
    g_st.results.push_back(r);
    if (p_eir != nullptr) ++g_st.with_eir;
  });
}
void OnComplete(void* p) {
  const tBTM_INQUIRY_CMPL c = *static_cast<tBTM_INQUIRY_CMPL*>(p);
  node::Current().Signal([&] {
    g_st.cmpl = c;
    g_st.complete = true;
  });
}
void OnName(void* p) {
  const tBTM_REMOTE_DEV_NAME n = *static_cast<tBTM_REMOTE_DEV_NAME*>(p);
  node::Current().Signal([&] {
    g_st.name = n;
    g_st.named = true;
  });
}
// Every Remote Name Request Complete passes here before the inquiry layer sees it.
void OnRemoteNameEvent(UINT8 id, const UINT8* p, UINT16 len) {
  node::Current().Signal([&] { ++g_st.plain_names; });
  g_inq_rmt_name(id, p, len);
}

std::string Walk() {
  std::string out;
  for (tBTM_INQ_INFO* i = BTM_InqFirstResult(); i != nullptr; i = BTM_InqNextResult(i)) {
    if (!out.empty()) out += ",";
    out += node::Node::AddressText(i->results.remote_bd_addr);
  }
  return out;
}

// One inquiry in `mode` with the class filter; reports <key>_<mode>.
void Inquire(node::Node& node, UINT8 mode, const tBTM_INQ_PARMS& parms) {
  const std::string m = "_" + std::to_string(mode);
  {
    GkiStackLock lock;
    node.Signal([] { g_st = State{}; });
    node.Put("mode_result" + m, BTM_SetInquiryMode(mode));
    node.Put("start" + m, BTM_StartInquiry(&parms, OnResult, OnComplete));
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return st.complete;
  });
  node.Put("status" + m, st.cmpl.status);
  node.Put("num_resp" + m, st.cmpl.num_resp);
  node.Put("results" + m, static_cast<long long>(st.results.size()));
  node.Put("rssi" + m, st.results.empty() ? 0 : st.results[0].rssi);
  node.Put("eir" + m, st.with_eir);
  int sinks = 0;
  for (const tBTM_INQ_RESULTS& r : st.results) sinks += BTM_HasEirService(r.eir_uuid, kAudioSink) ? 1 : 0;
  node.Put("sink" + m, sinks);
  GkiStackLock lock;
  node.Put("walk" + m, Walk());
}

int RunDiscoverer(node::Node& node) {
  BD_ADDR long_addr, silent;
  if (!node.Address("long", long_addr) || !node.Address("silent", silent)) return 2;
  std::vector<std::string> plain = Split(node.Text("names"));
  tBTM_INQ_PARMS parms{};
  parms.mode = BTM_GENERAL_INQUIRY;
  parms.duration = static_cast<UINT8>(node.Number("duration", 2));
  parms.filter_cond_type = BTM_FILTER_COND_DEVICE_CLASS;
  ToDevClass(node.Number("class", 0), parms.filter_cond);
  ToDevClass(node.Number("mask", 0), parms.filter_cond + DEV_CLASS_LEN);
  {
    GkiStackLock lock;
    g_inq_rmt_name = btu_seams.rmt_name;
    btu_seams.rmt_name = OnRemoteNameEvent;
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  for (UINT8 mode : {BTM_INQ_RESULT_STANDARD, BTM_INQ_RESULT_WITH_RSSI, BTM_INQ_RESULT_EXTENDED})
    Inquire(node, mode, parms);

  // The device manager's name request, a second one refused while it runs, and plain requests
  // that queue behind it for the page slot.
  {
    GkiStackLock lock;
    node.Signal([] { g_st = State{}; });
    node.Put("name_start", BTM_ReadRemoteDeviceName(long_addr, OnName, BT_TRANSPORT_BR_EDR));
    node.Put("busy_name", BTM_ReadRemoteDeviceName(silent, OnName, BT_TRANSPORT_BR_EDR));
    for (const std::string& text : plain) {
      BD_ADDR a;
      unsigned v[6];
      if (std::sscanf(text.c_str(), "%02X:%02X:%02X:%02X:%02X:%02X", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return 2;
      for (int i = 0; i < 6; ++i) a[i] = static_cast<UINT8>(v[i]);
      btsnd_hcic_rmt_name_req(a, kPageScanRepetitionR1, 0, 0);
    }
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return st.named && st.plain_names >= static_cast<int>(plain.size()) + 1;
  });
  node.Put("name_status", st.name.status);
  node.Put("name_len", st.name.length);
  node.Put("name_terminated",
           st.name.remote_bd_name[BTM_MAX_REM_NAME_LEN] == 0 &&
                   std::strlen(reinterpret_cast<const char*>(st.name.remote_bd_name)) == BTM_MAX_REM_NAME_LEN
               ? 1
               : 0);
  node.Put("plain_names", st.plain_names - 1);

  // Nobody answers this one: the device manager gives up after 40 s.
  node.SleepUntil(static_cast<uint64_t>(node.Number("silent-at-ms", 20000)));
  const uint64_t asked = node.NowMs();
  {
    GkiStackLock lock;
    node.Signal([] { g_st = State{}; });
    node.Put("silent_start", BTM_ReadRemoteDeviceName(silent, OnName, BT_TRANSPORT_BR_EDR));
  }
  const bool ended = node.Wait(
      [&] {
        st = g_st;
        return st.named;
      },
      45000);
  node.Put("silent_status", ended ? st.name.status : -1);
  node.Put("silent_ms", static_cast<long long>(node.NowMs() - asked));
  return 0;
}

const node::Role kDiscoverer("inq-discoverer", RunDiscoverer,
                             "--class N --mask N --long ADDR --names ADDR,ADDR --silent ADDR [--duration N] "
                             "[--start-ms N] [--silent-at-ms N]");

}  // namespace
