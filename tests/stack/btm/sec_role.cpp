// Security roles of the stack node: a device that bonds with its peer (BTM_SecBond) and one that
// waits to be bonded with, each with the application's answers as options. Both report what the
// security manager told the application:
//   io_req, io_rsp_cap, cfm_value, just_works, key_notif, key_req, rmt_oob_req, sp_complete
//   (BTM status, -1 none), link_key_type, link_key (hex), auth_complete (HCI status, -1 none),
//   pin_requests, key_sec_flags (the peer's security flags when its key was told), bond_result
//   (the bonder's call), typed (the passkey the bonder typed); the acceptor says listening=1 once
//   it is registered and page-scanning.
//
//   --io-cap N      the IO capability answered (default 1, display yes/no)
//   --mitm 0|1      ask for man-in-the-middle protection (default 0)
//   --sp 0|1        register an SSP callback (default 1; without one, just works is accepted)
//   --confirm 0|1   the user's answer to a numeric comparison (default 1)
//   --passkey-file  the displaying side writes the passkey there; the typing side reads it
//   --passkey-add N the typist adds N to what it read (a wrong passkey)
//   --oob-file      the acceptor writes its out-of-band block there; the bonder reads it
//   --pin TEXT      PIN given to BTM_SecBond (bonder) or answered to a PIN request (acceptor)
//   --key-req-answer 11  the SSP callback's answer to a passkey request
//   --link-first 1  the bonder brings the link up first (an L2CAP ping), so that it knows the
//                   peer's Simple Pairing support from its features before it bonds
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT16 kOobBlockSize = 64;

struct Options {
  UINT8 io_cap = BTM_IO_CAP_IO;
  bool mitm = false;
  bool sp = true;
  bool confirm = true;
  std::string passkey_file;
  long long passkey_add = 0;
  std::string oob_file;
  std::string pin;
  int key_req_answer = BTM_CMD_STARTED;
};

struct State {
  int io_req = 0;
  int io_rsp_cap = -1;
  long long cfm_value = -1;
  int just_works = -1;
  long long key_notif = -1;
  int key_req = 0;
  int rmt_oob_req = 0;
  int sp_complete = -1;
  int link_key_type = -1;
  std::string link_key;
  int key_sec_flags = -1;
  int auth_complete = -1;
  int pin_requests = 0;
  bool oob_written = false;
};

Options g_opt;
State g_st;
BD_ADDR g_peer_oob_addr;
BT_OCTET16 g_peer_c;
BT_OCTET16 g_peer_r;
bool g_have_peer_oob = false;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

std::string Hex(const UINT8* p, int n) {
  std::string s;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", p[i]);
    s += two;
  }
  return s;
}

void ReadOptions(node::Node& node) {
  g_opt.io_cap = static_cast<UINT8>(node.Number("io-cap", BTM_IO_CAP_IO));
  g_opt.mitm = node.Number("mitm", 0) != 0;
  g_opt.sp = node.Number("sp", 1) != 0;
  g_opt.confirm = node.Number("confirm", 1) != 0;
  g_opt.passkey_file = node.Text("passkey-file");
  g_opt.passkey_add = node.Number("passkey-add", 0);
  g_opt.oob_file = node.Text("oob-file");
  g_opt.pin = node.Text("pin");
  g_opt.key_req_answer = static_cast<int>(node.Number("key-req-answer", BTM_CMD_STARTED));
}

UINT8 OnSp(UINT8 event, tBTM_SP_EVT_DATA* p) {
  switch (event) {
    case BTM_SP_IO_REQ_EVT:
      p->io_req.io_cap = g_opt.io_cap;
      p->io_req.auth_req = g_opt.mitm ? BTM_AUTH_SP_YES : 0;
      p->io_req.oob_data = g_have_peer_oob ? BTM_OOB_PRESENT : BTM_OOB_NONE;
      Signal([] { ++g_st.io_req; });
      return BTM_SUCCESS;
    case BTM_SP_IO_RSP_EVT: {
      const int cap = p->io_rsp.io_cap;
      Signal([cap] { g_st.io_rsp_cap = cap; });
      return BTM_SUCCESS;
    }
    case BTM_SP_CFM_REQ_EVT: {
      const long long value = p->cfm_req.num_val;
      const int just_works = p->cfm_req.just_works ? 1 : 0;
      Signal([value, just_works] {
        g_st.cfm_value = value;
        g_st.just_works = just_works;
      });
      if (!g_opt.confirm) return BTM_NOT_AUTHORIZED;
      BTM_ConfirmReqReply(BTM_SUCCESS, p->cfm_req.bd_addr);
      return BTM_SUCCESS;
    }
    case BTM_SP_KEY_NOTIF_EVT: {
      const long long value = p->key_notif.passkey;
      if (!g_opt.passkey_file.empty()) {
        std::ofstream out(g_opt.passkey_file);
        out << value << "\n";
      }
      Signal([value] { g_st.key_notif = value; });
      return BTM_SUCCESS;
    }
    case BTM_SP_KEY_REQ_EVT:
      Signal([] { ++g_st.key_req; });
      return static_cast<UINT8>(g_opt.key_req_answer);  // the script types the passkey
    case BTM_SP_LOC_OOB_EVT: {
      if (p->loc_oob.status == BTM_SUCCESS && !g_opt.oob_file.empty()) {
        UINT8 block[kOobBlockSize] = {};
        const UINT16 len = BTM_BuildOobData(block, sizeof(block), p->loc_oob.c, p->loc_oob.r, 0);
        std::ofstream out(g_opt.oob_file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(block), len);
      }
      Signal([] { g_st.oob_written = true; });
      return BTM_SUCCESS;
    }
    case BTM_SP_RMT_OOB_EVT:
      Signal([] { ++g_st.rmt_oob_req; });
      if (!g_have_peer_oob) return BTM_NOT_AUTHORIZED;
      BTM_RemoteOobDataReply(BTM_SUCCESS, p->rmt_oob.bd_addr, g_peer_c, g_peer_r);
      return BTM_SUCCESS;
    case BTM_SP_COMPLT_EVT: {
      const int status = p->complt.status;
      Signal([status] { g_st.sp_complete = status; });
      return BTM_SUCCESS;
    }
    default:
      return BTM_SUCCESS;
  }
}

UINT8 OnPin(const BD_ADDR bd_addr, const DEV_CLASS, const UINT8*) {
  Signal([] { ++g_st.pin_requests; });
  if (!g_opt.pin.empty())
    BTM_PINCodeReply(bd_addr, BTM_SUCCESS, static_cast<UINT8>(g_opt.pin.size()),
                     reinterpret_cast<const UINT8*>(g_opt.pin.data()), nullptr);
  return BTM_SUCCESS;
}

UINT8 OnLinkKey(const BD_ADDR bd_addr, const DEV_CLASS, const UINT8*, const UINT8* key, UINT8 type) {
  const std::string hex = Hex(key, LINK_KEY_LEN);
  UINT8 flags = 0;
  BTM_GetSecurityFlags(bd_addr, &flags);
  Signal([hex, type, flags] {
    g_st.link_key = hex;
    g_st.link_key_type = type;
    g_st.key_sec_flags = flags;
  });
  return BTM_SUCCESS;
}

UINT8 OnAuthComplete(const BD_ADDR, const DEV_CLASS, const UINT8*, int result) {
  Signal([result] { g_st.auth_complete = result; });
  return BTM_SUCCESS;
}

UINT8 OnAuthorize(const BD_ADDR, const DEV_CLASS, const UINT8*, const UINT8*, UINT8, BOOLEAN) {
  return BTM_SUCCESS;
}

void RegisterApp() {
  tBTM_APPL_INFO app{};
  app.p_authorize_callback = OnAuthorize;
  app.p_pin_callback = OnPin;
  app.p_link_key_callback = OnLinkKey;
  app.p_auth_complete_callback = OnAuthComplete;
  if (g_opt.sp) app.p_sp_callback = OnSp;
  BTM_SecRegister(&app);
}

bool ReadPeerOob(node::Node& node) {
  std::ifstream in(g_opt.oob_file, std::ios::binary);
  UINT8 block[kOobBlockSize] = {};
  in.read(reinterpret_cast<char*>(block), sizeof(block));
  UINT8 len = 0;
  const UINT8* p_c = BTM_ReadOobData(block, BTM_EIR_OOB_SSP_HASH_C_TYPE, &len);
  if (p_c == nullptr || len != BT_OCTET16_LEN) return false;
  std::memcpy(g_peer_c, p_c, BT_OCTET16_LEN);
  const UINT8* p_r = BTM_ReadOobData(block, BTM_EIR_OOB_SSP_RAND_R_TYPE, &len);
  if (p_r == nullptr || len != BT_OCTET16_LEN) return false;
  std::memcpy(g_peer_r, p_r, BT_OCTET16_LEN);
  const UINT8* p_a = BTM_ReadOobData(block, BTM_EIR_OOB_BD_ADDR_TYPE, &len);
  if (p_a == nullptr || len != BD_ADDR_LEN) return false;
  for (int i = 0; i < BD_ADDR_LEN; ++i) g_peer_oob_addr[i] = p_a[BD_ADDR_LEN - 1 - i];
  node.Put("peer_oob_addr", node::Node::AddressText(g_peer_oob_addr));
  g_have_peer_oob = true;
  return true;
}

void Report(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("io_req", st.io_req);
  node.Put("io_rsp_cap", st.io_rsp_cap);
  node.Put("cfm_value", st.cfm_value);
  node.Put("just_works", st.just_works);
  node.Put("key_notif", st.key_notif);
  node.Put("key_req", st.key_req);
  node.Put("rmt_oob_req", st.rmt_oob_req);
  node.Put("sp_complete", st.sp_complete);
  node.Put("link_key_type", st.link_key_type);
  node.Put("link_key", st.link_key.empty() ? "none" : st.link_key);
  node.Put("auth_complete", st.auth_complete);
  node.Put("pin_requests", st.pin_requests);
  node.Put("key_sec_flags", st.key_sec_flags);
}

// The link goes when both sides are done with it.
void AwaitLinkDown(node::Node& node) {
  node.Wait([&] { return node.links().ups > 0 && node.links().downs >= node.links().ups; }, 60000);
}

int RunAcceptor(node::Node& node) {
  ReadOptions(node);
  {
    GkiStackLock lock;
    RegisterApp();
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    if (!g_opt.oob_file.empty()) BTM_ReadLocalOobData();
  }
  if (!g_opt.oob_file.empty()) node.Wait([] { return g_st.oob_written; });
  node.Put("listening", 1);
  // The bonding, whatever it brings, ends with the link going down.
  node.Wait([&] { return node.links().ups > 0; }, 60000);
  AwaitLinkDown(node);
  Report(node);
  return 0;
}

int RunBonder(node::Node& node) {
  ReadOptions(node);
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  if (!g_opt.oob_file.empty() && !ReadPeerOob(node)) {
    node.Put("error", "no out-of-band block");
    return 1;
  }
  if (node.Number("link-first", 0) != 0) {
    {
      GkiStackLock lock;
      L2CA_Ping(peer, [](UINT16) {});
    }
    if (!node.Wait([&] { return node.links().ups > 0; })) {
      node.Put("error", "no link");
      return 1;
    }
  }
  int bond_result;
  {
    GkiStackLock lock;
    RegisterApp();
    bond_result = BTM_SecBond(peer, static_cast<UINT8>(g_opt.pin.size()),
                              g_opt.pin.empty() ? nullptr : reinterpret_cast<const UINT8*>(g_opt.pin.data()),
                              nullptr);
  }
  node.Put("bond_result", bond_result);
  if (!g_opt.passkey_file.empty()) {
    // The user types what the peer shows.
    node.Wait([] { return g_st.key_req > 0 || g_st.auth_complete >= 0; });
    long long passkey = -1;
    for (int i = 0; i < 1000 && passkey < 0; ++i) {
      std::ifstream in(g_opt.passkey_file);
      if (!(in >> passkey)) {
        passkey = -1;
        node.Sleep(10);
      }
    }
    node.Put("typed", passkey + g_opt.passkey_add);
    GkiStackLock lock;
    BTM_PasskeyReqReply(BTM_SUCCESS, peer, static_cast<UINT32>(passkey + g_opt.passkey_add));
  }
  // A bonding that succeeded tells its key once the peer's name is known, which may be after
  // the authentication completed.
  node.Wait([] { return g_st.auth_complete > 0 || (g_st.auth_complete == 0 && g_st.link_key_type >= 0); });
  Report(node);
  AwaitLinkDown(node);
  return 0;
}

const node::Role kAcceptor("sec-acceptor", RunAcceptor,
                           "--peer A [--io-cap N] [--mitm 0|1] [--sp 0|1] [--confirm 0|1] "
                           "[--passkey-file F] [--oob-file F] [--pin TEXT] [--key-req-answer N]");
const node::Role kBonder("sec-bonder", RunBonder,
                         "--peer A [--io-cap N] [--mitm 0|1] [--sp 0|1] [--confirm 0|1] [--passkey-file F] "
                         "[--passkey-add N] [--oob-file F] [--pin TEXT] [--start-ms N] [--link-first 1]");

}  // namespace
