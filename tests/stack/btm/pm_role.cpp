// The power-mode role of the stack node: a client of the power manager that takes its link to an
// L2CAP server through sniff, park and back to active while it sends data on a channel.
//
//   pm-client  at --start-ms (1 s) opens a channel to --peer's PSM and registers with the power
//              manager. It asks for sniff and writes 100 bytes at once, writes 100 more in sniff,
//              asks for park (the link leaves sniff first), then for active, and writes the last
//              100 bytes. It waits for the server's end mark,
//              closes the channel and waits for the link to go.
//
// The bytes follow the l2cap-client pattern, so an l2cap-server with --peer-bytes 300 checks them.
// Options: --psm N (0x1001) --start-ms N
// Results: open, registered, sniff_start, park_start, active_start (BTM_SetPowerMode's results),
//          mode_sniff, mode_park, mode_active (BTM_ReadPowerMode after each change), sniff_interval,
//          reports (the status values the client was told, in order), writes_ok, mark, closed.
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_pm.h"
#include "stack/btm/btm_sec.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT16 kChunk = 100;
constexpr UINT8 kServiceId = 51;

struct State {
  UINT16 lcid = 0;
  bool cfg_ind = false;
  int cfg_cfm = -1;
  int connect_result = -1;
  bool closed = false;
  bool mark = false;
  std::vector<int> reports;
  UINT16 last_value = 0;
};
State g_st;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

void OnConnectCfm(UINT16 lcid, UINT16 result) {
  Signal([&] { g_st.connect_result = result; });
  if (result != L2CAP_CONN_OK) return;
  L2C_CFG_INFO cfg{};
  L2CA_ConfigReq(lcid, &cfg);
}
void OnConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  L2C_CFG_INFO rsp{};
  rsp.result = L2CAP_CFG_OK;
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
  Signal([&] { g_st.cfg_ind = true; });
}
void OnConfigCfm(UINT16, L2C_CFG_INFO* p_cfg) { Signal([&] { g_st.cfg_cfm = p_cfg->result; }); }
void OnDisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  Signal([&] { g_st.closed = true; });
}
void OnDisconnectCfm(UINT16, UINT16) { Signal([&] { g_st.closed = true; }); }
void OnDataInd(UINT16, BT_HDR* p_buf) {
  GKI_freebuf(p_buf);
  Signal([&] { g_st.mark = true; });
}
const L2C_REG_CBACKS kCallbacks = {nullptr,         OnConnectCfm,    nullptr, OnConfigInd, OnConfigCfm,
                                   OnDisconnectInd, OnDisconnectCfm, nullptr, OnDataInd,   nullptr, nullptr};

void OnPower(const BD_ADDR, UINT8 status, UINT16 value, UINT8) {
  Signal([&] {
    g_st.reports.push_back(status);
    g_st.last_value = value;
  });
}

// `kChunk` bytes of the client's pattern from `offset` on (as l2cap-client sends them).
bool Write(UINT16 lcid, long long offset) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + kChunk)));
  if (p_buf == nullptr) return false;
  p_buf->event = 0;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = kChunk;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  for (UINT16 i = 0; i < kChunk; ++i) p[i] = static_cast<UINT8>((offset + i) * 7 + 3);
  return L2CA_DataWrite(lcid, p_buf) == L2CAP_DW_SUCCESS;
}

// Waits for the client to be told `mode`; returns BTM_ReadPowerMode's answer then.
int AwaitMode(node::Node& node, const BD_ADDR peer, int mode) {
  node.Wait([&] { return !g_st.reports.empty() && g_st.reports.back() == mode; });
  GkiStackLock lock;
  UINT8 now = 0xFF;
  BTM_ReadPowerMode(peer, &now);
  return now;
}

int RunClient(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const UINT16 psm = static_cast<UINT16>(node.Number("psm", 0x1001));
  UINT16 local_psm;
  UINT8 pm_id = 0xFF;
  {
    GkiStackLock lock;
    BTM_SetSecurityLevel(TRUE, "PM_TEST", kServiceId, BTM_SEC_NONE, psm, 0, 0);
    local_psm = L2CA_Register(psm, &kCallbacks);
    node.Put("registered", BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &pm_id, OnPower));
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    const UINT16 lcid = L2CA_ConnectReq(local_psm, peer);
    node.Signal([&] { g_st.lcid = lcid; });
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return st.lcid == 0 || (st.cfg_ind && st.cfg_cfm == L2CAP_CFG_OK) || st.closed || st.connect_result > 0;
  });
  const bool open = st.lcid != 0 && st.cfg_ind && st.cfg_cfm == L2CAP_CFG_OK;
  node.Put("open", open ? 1 : 0);
  if (!open) return 0;

  int writes_ok = 0;
  {
    GkiStackLock lock;
    const tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, BTM_PM_MD_SNIFF};
    node.Put("sniff_start", BTM_SetPowerMode(pm_id, peer, &sniff));
    writes_ok += Write(st.lcid, 0) ? 1 : 0;
  }
  node.Put("mode_sniff", AwaitMode(node, peer, BTM_PM_MD_SNIFF));
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("sniff_interval", st.last_value);
  {
    GkiStackLock lock;
    writes_ok += Write(st.lcid, kChunk) ? 1 : 0;
    const tBTM_PM_PWR_MD park = {600, 200, 0, 0, BTM_PM_MD_PARK};
    node.Put("park_start", BTM_SetPowerMode(pm_id, peer, &park));
  }
  node.Put("mode_park", AwaitMode(node, peer, BTM_PM_MD_PARK));
  {
    GkiStackLock lock;
    const tBTM_PM_PWR_MD active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
    node.Put("active_start", BTM_SetPowerMode(pm_id, peer, &active));
  }
  node.Put("mode_active", AwaitMode(node, peer, BTM_PM_MD_ACTIVE));
  {
    GkiStackLock lock;
    writes_ok += Write(st.lcid, 2 * kChunk) ? 1 : 0;
  }
  node.Put("writes_ok", writes_ok);
  node.Wait([&] { return g_st.mark || g_st.closed; });
  {
    GkiStackLock lock;
    L2CA_DisconnectReq(st.lcid);
  }
  node.Wait([&] {
    st = g_st;
    return st.closed;
  });
  node.Put("mark", st.mark ? 1 : 0);
  node.Put("closed", st.closed ? 1 : 0);
  std::string reports;
  for (int r : st.reports) reports += (reports.empty() ? "" : ",") + std::to_string(r);
  node.Put("reports", reports);
  node.Wait([&] { return node.links().downs >= 1; });
  return 0;
}

const node::Role kClient("pm-client", RunClient, "--peer ADDR [--psm N] [--start-ms N]");

}  // namespace
