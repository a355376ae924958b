// The application's discovery in a stack node: the application layer with its device manager runs
// the services' searches against inq-target nodes, and reports the inquiry database and the phone
// list after each.
//
//   app-search [--start-ms N]
//
// At --start-ms (1 s) once enabled, one after another:
//   1. a UI search (btui_search_devices, general inquiry), reported as db_ui;
//   2. two non-blocking searches (btui_search_devices_ext, classic and LE general) at once, the
//      second while the first runs; reported as db_1, phones_1 once it has ended;
//   3. two more non-blocking calls: the first only takes the results, the second starts a new
//      search; reported as db_2, phones_2;
//   4. a blocking search (btui_search_devices_wait): wait_result (1 true), wait_ms.
// Results: starts_<step> (searches asked of the stack so far), db_<step> (the database in order:
// "address/rssi/bonus/name" each), phones_<step> ("name/address" each), callback_max_ms (the longest
// virtual time one inquiry-complete, discovery-result or discovery-complete call of the search
// callback took), cancel_gap_max_ms (the longest from such a call to the cancel completion that the
// stack then reports), ended (inquiry completions seen).
#include <algorithm>
#include <cstring>
#include <string>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "tests/support/hub_link.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMmiEnabled = 0x11;

struct State {
  bool enabled = false;
  int starts = 0;
  int ended = 0;
  int cancels = 0;
  uint64_t callback_max_ms = 0;
  uint64_t last_end_call_ms = 0;
  uint64_t cancel_gap_max_ms = 0;
};
State g_st;

node::Node& N() { return node::Current(); }

void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_st.enabled = true;
  });
}

// BTU task: the search callback, timed on the node's clock.
void ObservedSearchCb(UINT8 event, tBTA_DM_SEARCH* p_data) {
  const uint64_t before = N().NowMs();
  btui_search_cb(event, p_data);
  const uint64_t took = N().NowMs() - before;
  const bool ends = event == BTA_DM_INQ_CMPL_EVT || event == BTA_DM_DISC_RES_EVT || event == BTA_DM_DISC_CMPL_EVT;
  N().Signal([=] {
    if (ends) {
      g_st.callback_max_ms = std::max(g_st.callback_max_ms, took);
      g_st.last_end_call_ms = before;
    }
    if (event == BTA_DM_INQ_CMPL_EVT) ++g_st.ended;
    if (event == BTA_DM_SEARCH_CANCEL_CMPL_EVT) {
      ++g_st.cancels;
      if (g_st.last_end_call_ms != 0) {
        g_st.cancel_gap_max_ms = std::max(g_st.cancel_gap_max_ms, before - g_st.last_end_call_ms);
        g_st.last_end_call_ms = 0;
      }
    }
  });
}

void CountedSearch(const tBTM_INQ_PARMS* p_inq, UINT32 services, tBTA_DM_SEARCH_CBACK*) {
  N().Signal([] { ++g_st.starts; });
  BTA_DmSearch(p_inq, services, ObservedSearchCb);
}
void CountedSearchExt(const tBTM_INQ_PARMS* p_inq, const tBTA_SERVICE_MASK_EXT* p_services, tBTA_DM_SEARCH_CBACK*) {
  N().Signal([] { ++g_st.starts; });
  BTA_DmSearchExt(p_inq, p_services, ObservedSearchCb);
}

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_disc_calls.search = CountedSearch;
  btapp_disc_calls.search_ext = CountedSearchExt;
}

std::string DbText() {
  GkiStackLock lock;
  std::string out;
  for (int i = 0; i < btui_inq_db.count; ++i) {
    const tBTUI_REM_DEVICE& d = btui_inq_db.device[i];
    if (!out.empty()) out += ",";
    out += node::Node::AddressText(d.bd_addr) + "/" + std::to_string(d.rssi) + "/" + std::to_string(d.rssi_offset) +
           "/" + std::string(d.name, strnlen(d.name, sizeof d.name));
  }
  return out;
}

std::string PhonesText() {
  GkiStackLock lock;
  tBTAPP_DM_PHONE_REC* list;
  UINT8* count;
  btui_get_phone_list(&list, &count);
  std::string out;
  for (int i = 0; i < *count; ++i) {
    if (!out.empty()) out += ",";
    out += std::string(list[i].name, list[i].name_len) + "/" + node::Node::AddressText(list[i].bd_addr);
  }
  return out;
}

// Until the search callback has seen `ended` inquiry completions and the cancel that follows.
bool WaitEnded(node::Node& node, int ended) {
  const bool ok = node.Wait([ended] { return g_st.ended >= ended && g_st.last_end_call_ms == 0; }, 60000);
  node.Settle();
  return ok;
}

void PutStep(node::Node& node, const std::string& step) {
  int starts = 0;
  node.Wait([&] {
    starts = g_st.starts;
    return true;
  });
  node.Put("starts_" + step, starts);
  node.Put("db_" + step, DbText());
}

int Run(node::Node& node) {
  if (!node.Wait([] { return g_st.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));

  btui_search_devices(BTUI_INQ_MODE_GENERAL, 0, nullptr, nullptr);
  if (!WaitEnded(node, 1)) node.Put("error", "ui search did not end");
  PutStep(node, "ui");

  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  if (!WaitEnded(node, 2)) node.Put("error", "first search did not end");
  PutStep(node, "1");
  node.Put("phones_1", PhonesText());

  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  node.Settle();
  PutStep(node, "taken");
  btui_search_devices_ext(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  if (!WaitEnded(node, 3)) node.Put("error", "second search did not end");
  PutStep(node, "2");
  node.Put("phones_2", PhonesText());

  // The blocking call waits on the hub's time; the search callback's signal lets it look again.
  int ended_before = 0;
  node.Wait([&] {
    ended_before = g_st.ended;
    return true;
  });
  const uint64_t before = node.NowMs();
  BOOLEAN done;
  {
    stacklink::BlockingCallOnHubTime on_hub_time;
    done = btui_search_devices_wait(BTUI_INQ_MODE_DUAL_GENERAL, nullptr, nullptr, nullptr);
  }
  node.Put("wait_result", done ? 1 : 0);
  node.Put("wait_ms", static_cast<long long>(node.NowMs() - before));
  WaitEnded(node, ended_before + 1);
  PutStep(node, "wait");

  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("ended", st.ended);
  node.Put("callback_max_ms", static_cast<long long>(st.callback_max_ms));
  node.Put("cancel_gap_max_ms", static_cast<long long>(st.cancel_gap_max_ms));
  return 0;
}

const node::Role kAppSearch("app-search", Run, "[--start-ms N]", SetUp);

}  // namespace
