// PAN roles of the stack node: a network access point and PAN users that connect to it and send
// Ethernet frames through it.
//
//   pan-nap   PAN_Register and PAN_SetRole(NAP); hears frames and bridge requests; at --send-at-ms
//             sends a unicast to each connected user; ends once every connection went.
//   pan-user  PAN_Register and PAN_SetRole(PANU); with --find 1 reads --peer's NAP record by SDP
//             first; at --connect-at-ms connects to --peer as PANU -> NAP; at --send-at-ms sends a
//             broadcast ("bcast" + its name) and, with --to ADDRESS, a unicast there ("to" + its
//             name); at --end-at-ms disconnects.
//
// Results: states (the user's connection states "result:local:remote" per call), bridge ("+ADDR"
// or "-ADDR" per call), frames ("SRC>DST/PROTO/TEXT/forward" per frame), send results, and
// sdp_found.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_inq.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_api.h"
#include "tests/support/node/node.h"

namespace {

// Local experimental EtherTypes: the analysers show the text payloads as plain data.
constexpr UINT16 kBroadcastType = 0x88B5;
constexpr UINT16 kUnicastType = 0x88B6;
const BD_ADDR kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct State {
  std::string states;
  std::string bridge;
  std::string frames;
  int connected = 0;
  int gone = 0;
  int bridge_calls = 0;
  int sdp_done = -1;
};
State g_st;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }
void Append(std::string* list, const std::string& item) { *list += (list->empty() ? "" : ",") + item; }

void OnState(UINT16, const BD_ADDR, UINT8 result, BOOLEAN, UINT8 src_role, UINT8 dst_role) {
  const std::string s = std::to_string(result) + ":" + std::to_string(src_role) + ":" + std::to_string(dst_role);
  Signal([=] {
    Append(&g_st.states, s);
    if (result == 0) ++g_st.connected;
    else ++g_st.gone;
  });
}
void OnBridge(const BD_ADDR a, BOOLEAN add) {
  const std::string s = (add ? "+" : "-") + node::Node::AddressText(a);
  Signal([=] {
    Append(&g_st.bridge, s);
    ++g_st.bridge_calls;
  });
}
void OnData(UINT16, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* p_buf, BOOLEAN, BOOLEAN forward) {
  const char* p = reinterpret_cast<const char*>(p_buf + 1) + p_buf->offset;
  const std::string s = node::Node::AddressText(src) + ">" + node::Node::AddressText(dst) + "/" +
                        std::to_string(protocol) + "/" + std::string(p, p_buf->len) + "/" + std::to_string(forward);
  GKI_freebuf(p_buf);
  Signal([=] { Append(&g_st.frames, s); });
}

void Register() {
  tPAN_REGISTER reg{};
  reg.pan_conn_state_cb = OnState;
  reg.pan_bridge_req_cb = OnBridge;
  reg.pan_data_buf_ind_cb = OnData;
  PAN_Register(&reg);
}

void PutAll(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("states", st.states);
  node.Put("bridge", st.bridge);
  node.Put("frames", st.frames);
}

void AwaitLinksDown(node::Node& node, int links) {
  node.Wait([&] { return node.links().downs >= links; }, 8 * node.step_limit_ms());
}

int RunNap(node::Node& node) {
  {
    GkiStackLock lock;
    Register();
    node.Put("set_role", PAN_SetRole(PAN_ROLE_NAP_SERVER, nullptr, nullptr, nullptr, nullptr));
  }
  const int users = static_cast<int>(node.Number("users", 2));
  node.Put("all_connected", node.Wait([&] { return g_st.connected >= users; }, 4 * node.step_limit_ms()) ? 1 : 0);
  node.SleepUntil(static_cast<uint64_t>(node.Number("send-at-ms", 9000)));
  {
    GkiStackLock lock;
    std::string results;
    for (const tPAN_CONN& p : pan_cb.pcb) {
      if (p.con_state != PAN_STATE_CONNECTED) continue;
      const std::string text = "nap";
      Append(&results, std::to_string(PAN_Write(p.handle, p.rem_bda, nullptr, kUnicastType,
                                                reinterpret_cast<const UINT8*>(text.data()),
                                                static_cast<UINT16>(text.size()), FALSE)));
    }
    node.Put("send_results", results);
  }
  // Each user's going is reported, and then the bridge is asked to forget it.
  node.Wait([&] { return g_st.gone >= users && g_st.bridge_calls >= 2 * users; }, 4 * node.step_limit_ms());
  PutAll(node);
  {
    GkiStackLock lock;
    node.Put("num_conns", pan_cb.num_conns);
  }
  AwaitLinksDown(node, users);
  GkiStackLock lock;
  PAN_Deregister();
  return 0;
}

std::vector<UINT64> g_db(4000 / 8);
void OnSdp(UINT16 status) { Signal([=] { g_st.sdp_done = status; }); }

int RunUser(node::Node& node) {
  BD_ADDR nap;
  if (!node.Peer(nap)) return 2;
  {
    GkiStackLock lock;
    Register();
    node.Put("set_role", PAN_SetRole(PAN_ROLE_CLIENT, nullptr, nullptr, nullptr, nullptr));
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("connect-at-ms", 1000)));
  if (node.Number("find", 0) != 0) {
    {
      GkiStackLock lock;
      tBT_UUID uuid{};
      uuid.len = 2;
      uuid.uu.uuid16 = UUID_SERVCLASS_NAP;
      const UINT16 attrs[] = {0x0001, 0x0004, 0x0005, 0x0006, 0x0008, 0x0009,
                              0x0100, 0x0101, 0x030A, 0x030B, 0x030C};
      auto* p_db = reinterpret_cast<tSDP_DISCOVERY_DB*>(g_db.data());
      SDP_InitDiscoveryDb(p_db, static_cast<UINT32>(g_db.size() * 8), 1, &uuid, 11, attrs);
      SDP_ServiceSearchAttributeRequest(nap, p_db, OnSdp);
    }
    node.Wait([] { return g_st.sdp_done >= 0; }, 2 * node.step_limit_ms());
    GkiStackLock lock;
    node.Put("sdp_found", SDP_FindServiceInDb(reinterpret_cast<tSDP_DISCOVERY_DB*>(g_db.data()), UUID_SERVCLASS_NAP,
                                              nullptr) != nullptr ? 1 : 0);
  }
  UINT16 handle = PAN_INVALID_HANDLE;
  {
    GkiStackLock lock;
    node.Put("connect_result", PAN_Connect(nap, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &handle));
  }
  node.Put("connected", node.Wait([] { return g_st.connected > 0; }, 2 * node.step_limit_ms()) ? 1 : 0);
  node.SleepUntil(static_cast<uint64_t>(node.Number("send-at-ms", 6000)));
  {
    GkiStackLock lock;
    const std::string name = node.Text("name", "user");
    const std::string bcast = "bcast" + name;
    node.Put("bcast_result", PAN_Write(handle, kBroadcast, nullptr, kBroadcastType, reinterpret_cast<const UINT8*>(bcast.data()),
                                       static_cast<UINT16>(bcast.size()), FALSE));
    BD_ADDR to;
    if (node.Has("to") && node.Address("to", to)) {
      const std::string text = "to" + name;
      node.Put("unicast_result", PAN_Write(handle, to, nullptr, kUnicastType, reinterpret_cast<const UINT8*>(text.data()),
                                           static_cast<UINT16>(text.size()), FALSE));
    }
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("end-at-ms", 12000)));
  {
    GkiStackLock lock;
    node.Put("disconnect_result", PAN_Disconnect(handle));
  }
  PutAll(node);
  AwaitLinksDown(node, 1);
  GkiStackLock lock;
  PAN_Deregister();
  return 0;
}

const node::Role kNap("pan-nap", RunNap, "NAP for --users N (2) PAN users; unicasts to each at --send-at-ms");
const node::Role kUser("pan-user", RunUser,
                       "PANU to --peer's NAP: --find/--connect-at-ms/--send-at-ms/--to/--name/--end-at-ms");

}  // namespace
