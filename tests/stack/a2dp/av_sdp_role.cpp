// A2DP and VDP service records and searches of the stack node.
//
// av-sdp-server: page scan on; an A2DP source record (A2D_AddRecord 0x110A "Audio Source",
//   "Provider", features 0x0001) and a VDP source record (VDP_AddRecord 0x1303 "Video Source",
//   "Provider"). Reports each builder's result (a2d_add, vdp_add), the refusals of handle 0 and of
//   class 0x1108 (a2d_add_no_handle, a2d_add_bad_uuid, vdp_...), the records as SDP_ReadRecord
//   gives them (a2d_record, vdp_record), then waits until the link is down.
// av-sdp-client --peer ADDR [--uuid N] [--vdp 0]: A2D_FindService(N, 0x110A by default) with the
//   default attributes, a second search while it runs (a2d_busy) and one for 0x1108 (a2d_bad_uuid);
//   what the callback got (a2d_found, a2d_service_name, a2d_provider_name with their lengths,
//   a2d_features, a2d_avdt_version); a search asking only for the class and browse lists
//   (a2d_own_attrs_*). Then, unless --vdp 0, the same for VDP and 0x1303 (vdp_*); then waits until
//   the link is down.
#include <cstdio>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/sdp/sdp_api.h"
#include "stack/vdp/vdp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT16 kNotOurs = 0x1108;  // headset: neither an A2DP nor a VDP class
constexpr UINT32 kDbBytes = 2000;

std::string Hex(const UINT8* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    out += b;
  }
  return out;
}

std::string Record(UINT32 handle) {
  UINT8 buf[512];
  INT32 len = sizeof(buf);
  const INT32 r = SDP_ReadRecord(handle, buf, &len);
  return r < 0 ? "" : Hex(buf + (r == 1 ? 1 : 0), static_cast<size_t>(len));
}

void WaitLinkDown(node::Node& node) {
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
}

int RunServer(node::Node& node) {
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    const UINT32 a2d = SDP_CreateRecord();
    node.Put("a2d_add", A2D_AddRecord(UUID_SERVCLASS_AUDIO_SOURCE, "Audio Source", "Provider", 0x0001, a2d));
    node.Put("a2d_add_no_handle", A2D_AddRecord(UUID_SERVCLASS_AUDIO_SOURCE, "Audio Source", "Provider", 0x0001, 0));
    node.Put("a2d_add_bad_uuid", A2D_AddRecord(kNotOurs, "Audio Source", "Provider", 0x0001, a2d));
    const UINT32 vdp = SDP_CreateRecord();
    node.Put("vdp_add", VDP_AddRecord(UUID_SERVCLASS_VIDEO_SOURCE, "Video Source", "Provider", vdp));
    node.Put("vdp_add_no_handle", VDP_AddRecord(UUID_SERVCLASS_VIDEO_SOURCE, "Video Source", "Provider", 0));
    node.Put("vdp_add_bad_uuid", VDP_AddRecord(kNotOurs, "Video Source", "Provider", vdp));
    node.Put("a2d_record", Record(a2d));
    node.Put("vdp_record", Record(vdp));
  }
  node.Wait([&] { return node.links().ups > 0; }, 4 * node.step_limit_ms());
  WaitLinkDown(node);
  return 0;
}

// ----- Client --------------------------------------------------------------------------------------------

// What a callback delivered, copied out of the discovery database in the BTU task.
struct Found {
  bool done = false;
  bool found = false;
  std::string service_name, provider_name;  // up to a zero
  int service_len = 0, provider_len = 0;     // as the callback gave them
  int features = -1;
  int avdt_version = -1;
};
Found g_found;

std::string Text(const char* p, UINT16 len) { return p == nullptr ? "" : std::string(p, len).c_str(); }

// One callback for both libraries' service descriptions; only A2DP's carries features.
template <typename Service>
void OnService(BOOLEAN found, Service* p) {
  Found f;
  f.done = true;
  f.found = found == TRUE;
  f.service_name = Text(p->p_service_name, p->service_len);
  f.provider_name = Text(p->p_provider_name, p->provider_len);
  f.service_len = p->service_len;
  f.provider_len = p->provider_len;
  if constexpr (requires { p->features; }) f.features = p->features;
  f.avdt_version = p->avdt_version;
  node::Current().Signal([f] { g_found = f; });
}
constexpr auto OnA2dp = OnService<tA2D_Service>;
constexpr auto OnVdp = OnService<tVDP_Service>;

std::vector<UINT64> g_memory(kDbBytes / 8);
tSDP_DISCOVERY_DB* Db() { return reinterpret_cast<tSDP_DISCOVERY_DB*>(g_memory.data()); }

void Report(node::Node& node, const std::string& prefix) {
  Found f;
  node.Wait([&] {
    f = g_found;
    return f.done;
  }, 2 * node.step_limit_ms());
  node.Put(prefix + "_done", f.done ? 1 : 0);
  node.Put(prefix + "_found", f.found ? 1 : 0);
  node.Put(prefix + "_service_name", f.service_name);
  node.Put(prefix + "_provider_name", f.provider_name);
  node.Put(prefix + "_service_len", f.service_len);
  node.Put(prefix + "_provider_len", f.provider_len);
  node.Put(prefix + "_features", f.features);
  node.Put(prefix + "_avdt_version", f.avdt_version);
  node.Wait([] {
    g_found = Found{};
    return true;
  });
}

int RunClient(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", node.on_hub() ? 1000 : 0)));
  const auto a2d_class = static_cast<UINT16>(node.Number("uuid", UUID_SERVCLASS_AUDIO_SOURCE));

  {
    GkiStackLock lock;
    const tA2D_SDP_DB_PARAMS db = {kDbBytes, 0, Db(), nullptr};
    node.Put("a2d_start", A2D_FindService(a2d_class, peer, &db, OnA2dp));
    node.Put("a2d_busy", A2D_FindService(a2d_class, peer, &db, OnA2dp));
    node.Put("a2d_bad_uuid", A2D_FindService(kNotOurs, peer, &db, OnA2dp));
  }
  Report(node, "a2d");
  {
    GkiStackLock lock;
    static const UINT16 kAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BROWSE_GROUP_LIST};
    const tA2D_SDP_DB_PARAMS db = {kDbBytes, 2, Db(), kAttrs};
    node.Put("a2d_own_attrs_start", A2D_FindService(a2d_class, peer, &db, OnA2dp));
  }
  Report(node, "a2d_own_attrs");
  if (node.Number("vdp", 1) == 0) {
    WaitLinkDown(node);
    return 0;
  }
  {
    GkiStackLock lock;
    const tVDP_SDP_DB_PARAMS db = {kDbBytes, 0, Db(), nullptr};
    node.Put("vdp_start", VDP_FindService(UUID_SERVCLASS_VIDEO_SOURCE, peer, &db, OnVdp));
    node.Put("vdp_busy", VDP_FindService(UUID_SERVCLASS_VIDEO_SOURCE, peer, &db, OnVdp));
    node.Put("vdp_bad_uuid", VDP_FindService(kNotOurs, peer, &db, OnVdp));
  }
  Report(node, "vdp");
  WaitLinkDown(node);
  return 0;
}

const node::Role kServer("av-sdp-server", RunServer, "");
const node::Role kClient("av-sdp-client", RunClient, "--peer ADDR [--start-ms N] [--uuid N] [--vdp 0]");

}  // namespace
