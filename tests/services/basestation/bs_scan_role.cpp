// The control pipe's device search in a stack node: the application layer with its device
// manager, and the base-station services' scan row, against inq-target nodes.
//
//   bs-scan [--start-ms N]
//
// At --start-ms (1 s) once enabled, the scan row (BsLocalDeviceScan) runs as the control pipe runs
// it, its blocking search waiting on the hub's time.
// Results: scan_ms (how long the row took), entries (each entry of the block as "count/address
// text/name", '|' between them), rest_zero (1 when every byte behind the entries is zero).
#include <cstring>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/dm_install.h"
#include "host/server_hooks.h"
#include "services/basestation/bs_control_rows.h"
#include "tests/support/hub_link.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMmiEnabled = 0x11;

bool g_enabled = false;

node::Node& N() { return node::Current(); }

void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_enabled = true;
  });
}

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
}

// Text up to the first zero of a fixed field.
std::string Field(const UINT8* p, size_t n) {
  const char* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, n));
}

int Run(node::Node& node) {
  if (!node.Wait([] { return g_enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  std::vector<UINT8> block(host::kControlScanBlockBytes, 0);
  const uint64_t before = node.NowMs();
  {
    stacklink::BlockingCallOnHubTime on_hub_time;
    BsLocalDeviceScan(block.data());
  }
  node.Put("scan_ms", static_cast<long long>(node.NowMs() - before));
  std::string entries;
  size_t used = 0;
  for (size_t i = 0; i < host::kControlScanMaxEntries; ++i) {
    const UINT8* e = block.data() + i * host::kControlScanEntryBytes;
    if (e[0] == 0) break;
    if (!entries.empty()) entries += "|";
    entries += std::to_string(e[0]) + "/" + Field(e + host::kControlScanAddrOffset, host::kControlScanAddrBytes) +
               "/" + Field(e + host::kControlScanNameOffset, host::kControlScanNameBytes);
    used = (i + 1) * host::kControlScanEntryBytes;
  }
  bool rest_zero = true;
  for (size_t i = used; i < block.size(); ++i) rest_zero = rest_zero && block[i] == 0;
  node.Put("entries", entries);
  node.Put("rest_zero", rest_zero ? 1 : 0);
  return 0;
}

const node::Role kBsScan("bs-scan", Run, "[--start-ms N]", SetUp);

}  // namespace
