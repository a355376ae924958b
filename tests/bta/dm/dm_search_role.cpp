// The device-manager search role of the stack node: a DM that is found (its name, an EIR UUID
// registered through the hub, an SDP record) or that searches and discovers through the search
// API, step by step, logging every search event. It accepts every pairing that asks to confirm a
// number.
//
//   --name TEXT        the local name (BTA_DmSetDeviceName)
//   --eir-uuid N       a 16-bit UUID registered through the hub (bta_sys_eir_add_uuid)
//   --eir-uuid128 HEX  a 128-bit UUID (32 hex digits, most significant first) added to the EIR
//                      (BTA_DmEirAddUUID)
//   --record N         an SDP record of this service class (with the public browse group)
//   --steps LIST       comma-separated, run in order from --start-ms (1 s), each to its end:
//                        search:MASK   BTA_DmSearch (inquiry 2 x 1.28 s), to DISC_CMPL or a cancel
//                        disc:MASK     BTA_DmDiscover(peer, MASK, no SDP flag), to DISC_RES
//                        sdp:MASK      the same with the SDP flag
//                        di            BTA_DmDiDiscover(peer), to event 5
//                        cancel:MS     a search with an empty mask, cancelled MS later
//   --knows-name ADDR  the application sets the knows-name flag of this device in its INQ_RES
//   --end-ms N         when the script ends (30 s)
// Results: log (the search events, ';'-separated: inq_res ADDR CLASS, inq_cmpl N,
//          disc_res ADDR 'NAME' SERVICES(hex) RESULT, disc_cmpl, di N RESULT, cancel),
//          step_ms<i> (when step i ended).
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_core.h"
#include "bta/dm/bta_dm_disc.h"  // LEN_UUID_128
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/sdp/sdp_api.h"
#include "tests/support/node/node.h"

namespace node {
void OnAclChange(const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN, UINT16, UINT8);
}  // namespace node

namespace {

constexpr UINT16 kPublicBrowseGroup = 0x1002;
constexpr UINT32 kDiDbSize = 2000;

struct State {
  std::string log;
  int ends = 0;  // steps that have ended
};
State g_st;
BD_ADDR g_knows = {};
bool g_has_knows = false;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

std::string Hex(unsigned v, int width = 0) {
  char s[16];
  std::snprintf(s, sizeof(s), "%0*x", width, v);
  return s;
}

void Log(const std::string& line, bool ends) {
  Signal([=] {
    g_st.log += (g_st.log.empty() ? "" : ";") + line;
    if (ends) ++g_st.ends;
  });
}

void OnSearch(UINT8 event, tBTA_DM_SEARCH* p) {
  switch (event) {
    case BTA_DM_INQ_RES_EVT: {
      const UINT8* c = p->inq_res.dev_class;
      Log("inq_res " + node::Node::AddressText(p->inq_res.bd_addr) + " " + Hex(c[0], 2) + Hex(c[1], 2) + Hex(c[2], 2),
          false);
      if (g_has_knows && bdaddr_cmp(p->inq_res.bd_addr, g_knows) == 0) p->inq_res.remt_name_not_required = TRUE;
      break;
    }
    case BTA_DM_INQ_CMPL_EVT:
      Log("inq_cmpl " + std::to_string(p->inq_cmpl.num_resps), false);
      break;
    case BTA_DM_DISC_RES_EVT:
      Log("disc_res " + node::Node::AddressText(p->disc_res.bd_addr) + " '" +
              std::string(reinterpret_cast<const char*>(p->disc_res.bd_name)) + "' " + Hex(p->disc_res.services) + " " +
              std::to_string(p->disc_res.result),
          false);
      break;
    case BTA_DM_DISC_CMPL_EVT:
      Log("disc_cmpl", true);
      break;
    case BTA_DM_DI_DISC_CMPL_EVT:
      Log("di " + std::to_string(p->di_disc.num_record) + " " + std::to_string(p->di_disc.result), true);
      break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
      Log("cancel", true);
      break;
    default:
      Log("event " + std::to_string(event), false);
  }
}

// A discovery ends with its result.
void OnDiscover(UINT8 event, tBTA_DM_SEARCH* p) {
  OnSearch(event, p);
  if (event == BTA_DM_DISC_RES_EVT) Signal([] { ++g_st.ends; });
}

// The node's own link bookkeeping and the DM's both hear of every link (the DM's search waits for
// the ACL of its SDP search to drop).
void OnAcl(const BD_ADDR bda, const UINT8* dc, const UINT8* name, const UINT8* features, BOOLEAN is_new,
           UINT16 handle, UINT8 transport) {
  node::OnAclChange(bda, dc, name, features, is_new, handle, transport);
  bta_dm_acl_change_cback(bda, dc, name, features, is_new, handle, transport);
}
UINT8 RegisterBoth(tBTM_ACL_DB_CHANGE_CB*) {
  BTM_AclRegisterForChanges(nullptr);  // the node's own, which OnAcl calls
  return BTM_AclRegisterForChanges(OnAcl);
}

// A peer that pairs (its services may ask for it) accepts the number shown.
void OnSec(UINT8 event, tBTA_DM_SEC* p) {
  if (event == BTA_DM_SP_CFM_REQ_EVT && p != nullptr) BTA_DmConfirm(p->cfm_req.bd_addr, TRUE);
}

void AddRecord(UINT16 service_class) {
  const UINT32 h = SDP_CreateRecord();
  SDP_AddServiceClassIdList(h, 1, &service_class);
  const UINT16 browse = kPublicBrowseGroup;
  SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  tSDP_PROTOCOL_ELEM proto[1] = {{UUID_PROTOCOL_L2CAP, 0, {}}};
  SDP_AddProtocolList(h, 1, proto);
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

int RunDmSearch(node::Node& node) {
  BD_ADDR peer = {};
  if (node.Has("peer") && !node.Peer(peer)) return 2;
  g_has_knows = node.Has("knows-name") && node.Address("knows-name", g_knows);
  {
    GkiStackLock lock;
    bta_dm_btm.BTM_AclRegisterForChanges = RegisterBoth;
    node.Put("enable", BTA_EnableBluetooth(OnSec));
  }
  node.Sleep(200);
  {
    GkiStackLock lock;
    if (node.Has("name")) BTA_DmSetDeviceName(node.Text("name").c_str());
    if (node.Has("eir-uuid")) bta_sys_eir_add_uuid(static_cast<UINT16>(node.Number("eir-uuid", 0)));
    if (node.Has("eir-uuid128")) {
      const std::string hex = node.Text("eir-uuid128");
      tBT_UUID uuid = {};
      uuid.len = LEN_UUID_128;
      for (size_t i = 0; i < LEN_UUID_128 && 2 * i + 1 < hex.size(); ++i)
        uuid.uu.uuid128[i] = static_cast<UINT8>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
      BTA_DmEirAddUUID(&uuid);
    }
    if (node.Has("record")) AddRecord(static_cast<UINT16>(node.Number("record", 0)));
    BTA_DmSetVisibility(BTM_GENERAL_DISCOVERABLE, BTM_CONNECTABLE, 1, 0);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  tBTM_INQ_PARMS inq = {};
  inq.mode = BTM_GENERAL_INQUIRY;
  inq.duration = 2;
  static UINT8 di_db[kDiDbSize];
  int step = 0;
  for (const std::string& s : Split(node.Text("steps"))) {
    const std::string name = s.substr(0, s.find(':'));
    const UINT32 arg = s.find(':') == std::string::npos
                           ? 0
                           : static_cast<UINT32>(std::strtoul(s.substr(s.find(':') + 1).c_str(), nullptr, 0));
    int ends = 0;
    node.Wait([&] {
      ends = g_st.ends;
      return true;
    });
    {
      GkiStackLock lock;
      if (name == "search") {
        BTA_DmSearch(&inq, arg, OnSearch);
      } else if (name == "disc" || name == "sdp") {
        BTA_DmDiscover(peer, arg, OnDiscover, name == "sdp");
      } else if (name == "di") {
        BTA_DmDiDiscover(peer, reinterpret_cast<tSDP_DISCOVERY_DB*>(di_db), kDiDbSize, OnSearch);
      } else if (name == "cancel") {
        BTA_DmSearch(&inq, 0, OnSearch);
      }
    }
    if (name == "cancel") {
      node.Sleep(arg);
      GkiStackLock lock;
      BTA_DmSearchCancel();
    }
    if (!node.Wait([&] { return g_st.ends > ends; }, 60000)) node.Put("error", "step " + s + " did not end");
    node.Put("step_ms" + std::to_string(step++), static_cast<long long>(node.NowMs()));
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("end-ms", 30000)));
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("log", st.log);
  return 0;
}

const node::Role kDmSearch("dm-search", RunDmSearch,
                           "[--peer ADDR] [--name TEXT] [--eir-uuid N] [--eir-uuid128 HEX] [--record N] [--steps LIST] "
                           "[--knows-name ADDR] [--start-ms N] [--end-ms N]");

}  // namespace
