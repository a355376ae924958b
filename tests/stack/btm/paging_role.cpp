// The paging role of the stack node: one stack that pages two others in turn while its first link
// stays up, so its pages and a remote-name request have to take turns in the ACL layer's page slot.
//
//   acl-pager  at --start-ms (1 s) opens a channel to --peer's PSM; once it is open, asks --second
//              for its name (Remote_Name_Request, while linked to --peer), then opens a channel to
//              --second as well. Then it closes both channels and waits for both links to go.
//
// Options: --psm N (0x1001) --second AA:BB:CC:DD:EE:FF --start-ms N
// Results: open_first, name_status (the HCI status of Remote Name Request Complete; -1 when none
//          came), name, name_ms, first_link_up_at_name (1 when the link to --peer was up as the
//          name came), open_second, first_link_up_at_second, closed_channels.
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanRepetitionR1 = 1;

struct Channel {
  UINT16 lcid = 0;
  bool cfg_ind = false;
  int cfg_cfm_result = -1;
  int connect_result = -1;
  bool closed = false;
  bool open() const { return cfg_ind && cfg_cfm_result == L2CAP_CFG_OK; }
};

// Written by the callbacks through Node::Signal, read by the script inside Node::Wait.
struct State {
  Channel channels[2];
  int name_status = -1;
  std::string name;
  uint64_t name_ms = 0;
};
State g_st;
BD_ADDR g_second = {};

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

Channel* ChannelOf(UINT16 lcid) {
  for (Channel& c : g_st.channels) {
    if (c.lcid == lcid) return &c;
  }
  return nullptr;
}

// ----- Callbacks (BTU task) ----------------------------------------------------------------------------

void OnConnectCfm(UINT16 lcid, UINT16 result) {
  Signal([&] {
    if (Channel* c = ChannelOf(lcid)) c->connect_result = result;
  });
  if (result != L2CAP_CONN_OK) return;
  L2C_CFG_INFO cfg{};
  L2CA_ConfigReq(lcid, &cfg);
}

void OnConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  L2C_CFG_INFO rsp{};
  rsp.result = L2CAP_CFG_OK;
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
  Signal([&] {
    if (Channel* c = ChannelOf(lcid)) c->cfg_ind = true;
  });
}

void OnConfigCfm(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  Signal([&] {
    if (Channel* c = ChannelOf(lcid)) c->cfg_cfm_result = p_cfg->result;
  });
}

void OnClosed(UINT16 lcid) {
  Signal([&] {
    if (Channel* c = ChannelOf(lcid)) c->closed = true;
  });
}
void OnDisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  OnClosed(lcid);
}
void OnDisconnectCfm(UINT16 lcid, UINT16) { OnClosed(lcid); }
// The servers end their exchange with a mark; nothing here needs it.
void OnDataInd(UINT16, BT_HDR* p_buf) { GKI_freebuf(p_buf); }

const L2C_REG_CBACKS kCallbacks = {nullptr,         OnConnectCfm, nullptr,   OnConfigInd, OnConfigCfm,
                                   OnDisconnectInd, OnDisconnectCfm, nullptr, OnDataInd, nullptr, nullptr};

// Remote Name Request Complete: status, the address (least significant byte first), the name.
void OnRemoteName(UINT8, const UINT8* p, UINT16 len) {
  const UINT8 status = p[0];
  BD_ADDR from;
  for (int i = 0; i < BD_ADDR_LEN; ++i) from[i] = p[BD_ADDR_LEN - i];
  if (bdaddr_cmp(from, g_second) != 0) return;
  const char* name = reinterpret_cast<const char*>(p + 1 + BD_ADDR_LEN);
  const size_t name_len = strnlen(name, len - 1 - BD_ADDR_LEN);
  const uint64_t now = node::Current().NowMs();
  Signal([&] {
    g_st.name_status = status;
    g_st.name.assign(name, name_len);
    g_st.name_ms = now;
  });
}

// ----- Script ------------------------------------------------------------------------------------------

// Opens a channel to `peer` as channels[index]; reports open_<what>.
bool Open(node::Node& node, UINT16 psm, const BD_ADDR peer, int index, const char* what) {
  {
    GkiStackLock lock;
    const UINT16 lcid = L2CA_ConnectReq(psm, peer);
    node.Signal([&] { g_st.channels[index].lcid = lcid; });
  }
  Channel ch;
  node.Wait([&] {
    ch = g_st.channels[index];
    return ch.lcid == 0 || ch.open() || ch.closed || ch.connect_result > 0;
  });
  node.Put(std::string("open_") + what, ch.open() ? 1 : 0);
  if (!ch.open()) node.Put(std::string("connect_result_") + what, ch.connect_result);
  return ch.open();
}

int FirstLinkUp(const BD_ADDR first) {
  GkiStackLock lock;
  return BTM_IsAclConnectionUp(first, BT_TRANSPORT_BR_EDR) ? 1 : 0;
}

int RunPager(node::Node& node) {
  BD_ADDR first = {};
  if (!node.Peer(first)) return 2;
  if (!node.Address("second", g_second)) return 2;
  const UINT16 psm = static_cast<UINT16>(node.Number("psm", 0x1001));
  UINT16 local_psm;
  {
    GkiStackLock lock;
    // The remote-name receiver is not built yet: the role takes the event itself.
    btu_seams.rmt_name = OnRemoteName;
    BTM_SetSecurityLevel(TRUE, "PAGING_TEST", 50, BTM_SEC_NONE, psm, 0, 0);
    local_psm = L2CA_Register(psm, &kCallbacks);  // outgoing only: a PSM of its own
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  if (!Open(node, local_psm, first, 0, "first")) return 0;

  // The name of the second device, asked while the link to the first one is up.
  {
    GkiStackLock lock;
    btsnd_hcic_rmt_name_req(g_second, kPageScanRepetitionR1, 0, 0);
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return st.name_status >= 0;
  });
  node.Put("name_status", st.name_status);
  node.Put("name", st.name);
  node.Put("name_ms", static_cast<long long>(st.name_ms));
  node.Put("first_link_up_at_name", FirstLinkUp(first));

  Open(node, local_psm, g_second, 1, "second");
  node.Put("first_link_up_at_second", FirstLinkUp(first));

  node.Wait([&] {
    st = g_st;
    return true;
  });
  {
    GkiStackLock lock;
    for (const Channel& c : st.channels) {
      if (c.lcid != 0 && c.open()) L2CA_DisconnectReq(c.lcid);
    }
  }
  node.Wait([&] {
    st = g_st;
    return (!st.channels[0].open() || st.channels[0].closed) && (!st.channels[1].open() || st.channels[1].closed);
  });
  node.Put("closed_channels", (st.channels[0].closed ? 1 : 0) + (st.channels[1].closed ? 1 : 0));
  node.Wait([&] { return node.links().downs >= 2; });
  return 0;
}

const node::Role kPager("acl-pager", RunPager, "--peer ADDR --second ADDR [--psm N] [--start-ms N]");

}  // namespace
