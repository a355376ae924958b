// The message access client application's role of the stack node:
//
//   mce-app     to --peer, the application with its call-outs as the service installs them (the
//               file call-outs of the application, the phone services' message write), enabled by
//               the client UI's init, the program folder --root DIR; sessions opened without
//               security (the nodes do not pair). The application task records every MMI event of
//               the client, then hands it to the UI's handler (headless: it shows only reports).
//               Steps (--steps, ';' between them; each waits for the MMI event that ends it):
//               discover; connect:IDX; cd:IDX:FLAG[:NAME] (on success the path becomes current, as
//               the menus do); walk:IDX (the folder walk: inbox update or folder listing);
//               ml:IDX (the current folder's message listing); get:IDX:HANDLE; push:IDX:FILE (FILE
//               under DIR); status:IDX:HANDLE:IND:VAL; upd:IDX; mnstart; reg:IDX:ON;
//               wait-notif (the next told report); close:IDX.
//   Results: step_<i> (the MMI event "code/b0/b1/b2/b3" of the data bytes, "code/idx/type" for a
//            report, "refused" when nothing was sent, "hang"), path_<i> (after cd), entries_<i>
//            (after ml or walk: the read entries, handles or folder names, ',' between them),
//            handle_<i> (after push: the 8 handle bytes in hex), events (every MMI code in order).
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mce_co.h"
#include "app/ui/btui_map_ui.h"
#include "bta/obex/bta_mce_co.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "services/phone/btapp_mce_co.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;

struct Mmi {
  UINT16 code;
  std::string text;
  std::string handle;  // of a push
};

struct State {
  std::vector<Mmi> mmi;
};
State g_st;

std::string Hex(const UINT8* p, int n) {
  std::string out;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// The application task: the client's MMI events, recorded for the steps.
UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      const UINT16 code = reinterpret_cast<BT_HDR*>(p)->event;
      if (code >= BTUI_MMI_MCE_ENABLE && code <= BTUI_MMI_MCE_DISABLE) {
        const UINT8* d = p + BTUI_MMI_MCE_DATA_OFFSET;
        char text[96];
        if (code == BTUI_MMI_MCE_NOTIF)
          std::snprintf(text, sizeof text, "%04x/%u/%.*s", code, d[0], BTUI_MMI_MCE_NOTIF_TYPE_LEN,
                        reinterpret_cast<const char*>(d + 1));
        else
          std::snprintf(text, sizeof text, "%04x/%u/%u/%u/%u", code, d[0], d[1], d[2], d[3]);
        const Mmi m = {code, text, code == BTUI_MMI_MCE_PUSH_MSG ? Hex(d + 2, 8) : std::string()};
        node::Current().Signal([m] { g_st.mmi.push_back(m); });
        // The service's handler beside the recording: headless, it shows nothing but the reports.
        btui_bta_mce_evt_hdlr(reinterpret_cast<BT_HDR*>(p));
      }
      GKI_freebuf(p);
    }
  }
}

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

// The entries the readers hold for the instance: message handles, else folder names.
std::string Entries(UINT8 idx, bool folders) {
  std::string out;
  if (folders) {
    const tBTAPP_MCE_FOLDER_READER& r = btapp_mce_cb.folder[idx];
    for (UINT16 i = 0; i < r.entry_count; ++i)
      if (r.entries[i].p_name != nullptr)
        out += (out.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(r.entries[i].p_name));
  } else {
    const tBTAPP_MCE_ML_READER& r = btapp_mce_cb.ml[idx];
    for (UINT16 i = 0; i < r.entry_count; ++i)
      out += (out.empty() ? "" : ",") +
             std::string(reinterpret_cast<const char*>(r.entries[i].p_handle), r.entries[i].handle_len);
  }
  return out.empty() ? "-" : out;
}

void SetUp(node::Node&) {
  btu_seams.app_create_tasks = [] {
    bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
    bte_create_task(IdleTask, MMI_TASK, "MMI Task");
  };
}

int Run(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btui_cfg.mce_supported_features = 0x7F;
    btapp_mce_co_install();
    bta_mce_co_funcs.write_msg = bta_mce_co_write_msg;
    btapp_mce_ci_write_msg = bta_mce_ci_write_msg;
    btapp_mce_open_sec_mask = 0;
    btui_mce_init();
  }
  node.Wait([] { return !g_st.mmi.empty(); }, 10000);
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  const std::vector<std::string> steps = Split(node.Text("steps", ""), ';');
  for (size_t i = 0; i < steps.size() && !steps[i].empty(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& k = a[0];
    const auto arg = [&a](size_t n) { return n < a.size() ? a[n] : std::string(); };
    const auto num = [&a](size_t n) { return n < a.size() && !a[n].empty() ? std::stol(a[n], nullptr, 0) : 0L; };
    const UINT8 idx = static_cast<UINT8>(num(1));
    size_t seen = 0;
    node.Wait([&] {
      seen = g_st.mmi.size();
      return true;
    });
    std::vector<UINT16> ends;  // the MMI codes that end the step
    bool final_list = false;
    BOOLEAN sent = TRUE;
    {
      GkiStackLock lock;
      const UINT8 id = btapp_mce_get_inst_id_with_inst_idx(idx);
      if (k == "discover") {
        btapp_mce_init_sdp(peer);
        ends = {BTUI_MMI_MCE_SDP_CBACK};
      } else if (k == "connect") {
        btapp_mce_connect(idx);
        ends = {BTUI_MMI_MCE_OPEN};
      } else if (k == "cd") {
        sent = btapp_mce_chdir(static_cast<UINT8>(num(2)), arg(3).c_str(), idx);
        ends = {BTUI_MMI_MCE_SET_FOLDER_STS};
      } else if (k == "walk") {
        btapp_mce_start_folder_walk(idx);
        ends = {BTUI_MMI_MCE_UPDATE_INBOX, BTUI_MMI_MCE_GET_FOLDER_LIST};
        final_list = true;
      } else if (k == "ml") {
        sent = btapp_mce_get_cur_msg_list(idx);
        ends = {BTUI_MMI_MCE_GET_MSG_LIST};
        final_list = true;
      } else if (k == "get") {
        sent = btapp_mce_get_msg(id, arg(2).c_str(), FALSE, BTA_MA_CHARSET_UTF_8, BTA_MCE_FRAC_REQ_NO);
        ends = {BTUI_MMI_MCE_GET_MSG};
      } else if (k == "push") {
        const std::string file = root + "/" + arg(2);
        sent = btapp_mce_push_msg(id, "", file.c_str(), BTA_MCE_PUSH_OPTION_NONE, BTA_MCE_PUSH_OPTION_NONE,
                                  BTA_MA_CHARSET_UTF_8);
        ends = {BTUI_MMI_MCE_PUSH_MSG};
      } else if (k == "status") {
        sent = btapp_mce_set_msg_status(id, arg(2).c_str(), static_cast<UINT8>(num(3)), static_cast<UINT8>(num(4)));
        ends = {BTUI_MMI_MCE_SET_MSG_STS};
      } else if (k == "upd") {
        sent = btapp_mce_update_inbox(id);
        ends = {BTUI_MMI_MCE_UPDATE_INBOX};
      } else if (k == "mnstart") {
        sent = btapp_mce_mn_start(0, "MAP notifications");
        ends = {BTUI_MMI_MCE_MN_START};
      } else if (k == "reg") {
        sent = btapp_mce_register_notif(id, static_cast<UINT8>(num(2)));
        ends = {BTUI_MMI_MCE_NOTIF_REG};
      } else if (k == "wait-notif") {
        ends = {BTUI_MMI_MCE_NOTIF};
      } else if (k == "close") {
        sent = btapp_mce_close(id);
        ends = {BTUI_MMI_MCE_CLOSE};
      } else {
        return 2;
      }
    }
    const std::string n = std::to_string(i);
    if (!sent) {
      node.Put("step_" + n, "refused");
      continue;
    }
    Mmi end;
    const bool ok = node.Wait(
        [&] {
          for (size_t at = seen; at < g_st.mmi.size(); ++at) {
            const Mmi& m = g_st.mmi[at];
            bool match = false;
            for (UINT16 c : ends) match = match || m.code == c;
            // A listing ends at its final packet (the third byte) or a failure.
            if (match && final_list && m.code != BTUI_MMI_MCE_UPDATE_INBOX) {
              const std::vector<std::string> f = Split(m.text, '/');
              match = f[1] != "0" || f[3] == "1";
            }
            if (match) {
              end = m;
              return true;
            }
          }
          return false;
        },
        60000);
    node.Put("step_" + n, ok ? end.text : "hang");
    if (!ok) break;
    GkiStackLock lock;
    if (k == "cd" && end.text.find("/0/", 4) == 4) btapp_mce_set_to_new_folder(idx);
    if (k == "cd") node.Put("path_" + n, btapp_mce_cb.inst[idx].cur_path[0] ? btapp_mce_cb.inst[idx].cur_path : "-");
    if (k == "ml" || k == "walk") node.Put("entries_" + n, Entries(idx, end.code == BTUI_MMI_MCE_GET_FOLDER_LIST));
    if (k == "push") node.Put("handle_" + n, end.handle);
  }
  std::string events;
  node.Wait([&] {
    for (const Mmi& m : g_st.mmi) {
      char c[8];
      std::snprintf(c, sizeof c, "%04x", m.code);
      events += (events.empty() ? "" : ",") + std::string(c);
    }
    return true;
  });
  node.Put("events", events);
  {
    GkiStackLock lock;
    btapp_mce_disable();
  }
  node.Wait([] { return !g_st.mmi.empty() && g_st.mmi.back().code == BTUI_MMI_MCE_DISABLE; }, 30000);
  node.Sleep(200);
  node.Wait([&node] { return node.links().downs >= node.links().ups; }, 60000);
  GkiStackLock lock;
  bta_mce_co_funcs_reset();
  btapp_mce_ci_write_msg = nullptr;
  return 0;
}

const node::Role kApp("mce-app", Run, "message access client application; --peer ADDR --root DIR --steps ...", SetUp);

}  // namespace
