// SDP roles of the stack node: a server with a full database, and a client that reads it.
//
// sdp-server: page scan on; 46 records, each in the public browse group: a Device ID record, a
//   serial-port record (L2CAP, RFCOMM channel 5, class 0x1101, profile 0x1101 1.2, a name) and
//   44 records of class 0x1234 with names of their own. Reports each record as SDP_ReadRecord
//   gives it (record_<handle>=<hex>, records=46), then waits until the link is down.
// sdp-client --peer ADDR [--searches ssa,ss,di,browse]: one search after another, each on a
//   channel of its own: search-attribute for 0x1101 (ssa_*), search then attribute for 0x1101
//   (ss_*), Device ID discovery (di_*), search then attribute for the browse group 0x1002
//   (browse_*); reports what the discovery database holds after each, then waits until the link
//   is down. "goep" (not among the defaults) searches the file-transfer class 0x1106 with its
//   attributes and reports each record found (goep_records; goep_<i>_channel, _psm (the GOEP L2CAP
//   PSM attribute), _obex (1 with OBEX in the protocol list), _l2cap_only (1 without RFCOMM),
//   _version, _name, _browse (1 in the public browse group)). "opp" searches the object push class
//   0x1105 and reports its first record: opp_found, opp_channel, opp_psm, opp_version, opp_formats
//   (the supported formats list in hex). "pbs" searches the phone book server class 0x112F and
//   reports its first record: pbs_found, pbs_channel, pbs_psm, pbs_version (of profile 0x1130),
//   pbs_name. "pce" searches the phone-book client class 0x112E and reports pce_records and the
//   first record's pce_name and pce_version (profile 0x1130). "mas" searches the message access
//   server class 0x1132 and reports mas_records and the first record's mas_psm, mas_inst (the
//   instance id), mas_types (the supported message types) and mas_version (profile 0x1134).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/sdp/sdp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT16 kGeneratedClass = 0x1234;
constexpr UINT8 kSppChannel = 5;
constexpr UINT32 kDbBytes = 20000;  // room for all 46 records

std::string Hex(const UINT8* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    out += b;
  }
  return out;
}

void AddBrowseAndName(UINT32 handle, const std::string& name) {
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  SDP_AddAttribute(handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, static_cast<UINT32>(name.size() + 1),
                   reinterpret_cast<const UINT8*>(name.c_str()));
}

// Runs under the stack lock.
void BuildDatabase() {
  tSDP_DI_RECORD di{};
  di.vendor = 0x0D2E;
  di.vendor_id_source = 1;
  di.product = 0x0042;
  di.version = 0x0107;
  di.primary_record = TRUE;
  std::snprintf(di.service_description, sizeof(di.service_description), "Corvane");
  UINT32 handle = 0;
  SDP_SetLocalDiRecord(&di, &handle);
  AddBrowseAndName(handle, "Device ID");

  const UINT32 spp = SDP_CreateRecord();
  const UINT16 spp_class = UUID_SERVCLASS_SERIAL_PORT;
  SDP_AddServiceClassIdList(spp, 1, &spp_class);
  tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {kSppChannel}}};
  SDP_AddProtocolList(spp, 2, proto);
  SDP_AddProfileDescriptorList(spp, UUID_SERVCLASS_SERIAL_PORT, 0x0102);
  SDP_AddLanguageBaseAttrIDList(spp, 0x656E, 0x006A, 0x0100);
  AddBrowseAndName(spp, "Serial Port");

  for (int i = 0; i < SDP_MAX_RECORDS - 2; ++i) {
    const UINT32 h = SDP_CreateRecord();
    const UINT16 cls = kGeneratedClass;
    SDP_AddServiceClassIdList(h, 1, &cls);
    AddBrowseAndName(h, "generated " + std::to_string(i));
  }
}

// A search whose page failed brought no link up: there is nothing to wait for.
void WaitLinkDown(node::Node& node) {
  node.Wait([&] { return node.links().ups == 0 || node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
}

int RunServer(node::Node& node) {
  std::vector<std::pair<UINT32, std::string>> records;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BuildDatabase();
    for (UINT32 h = SDP_FIRST_RECORD_HANDLE; h < SDP_FIRST_RECORD_HANDLE + SDP_MAX_RECORDS; ++h) {
      UINT8 buf[1024];
      INT32 len = sizeof(buf);
      const INT32 r = SDP_ReadRecord(h, buf, &len);
      if (r >= 0) records.push_back({h, Hex(buf + (r == 1 ? 1 : 0), static_cast<size_t>(len))});
    }
  }
  node.Put("records", static_cast<long long>(records.size()));
  for (const auto& [h, hex] : records) {
    char key[32];
    std::snprintf(key, sizeof(key), "record_%08X", h);
    node.Put(key, hex);
  }
  node.Wait([&] { return node.links().ups > 0; }, 4 * node.step_limit_ms());
  WaitLinkDown(node);
  return 0;
}

// ----- Client --------------------------------------------------------------------------------------------

int g_result = -1;  // the callback's status, -1 while the search runs

void OnSearchDone(UINT16 status) {
  node::Current().Signal([status] { g_result = status; });
}

std::vector<UINT64> g_memory(kDbBytes / 8);
tSDP_DISCOVERY_DB* Db() { return reinterpret_cast<tSDP_DISCOVERY_DB*>(g_memory.data()); }

// Starts a search (under the stack lock) and waits for its callback; the status or -1.
int Search(node::Node& node, const std::string& prefix, const std::function<BOOLEAN()>& start) {
  node.Wait([] {
    g_result = -1;
    return true;
  });
  BOOLEAN started;
  {
    GkiStackLock lock;
    started = start();
  }
  node.Put(prefix + "_started", started ? 1 : 0);
  if (!started) return -1;
  int status = -1;
  node.Wait([&] {
    status = g_result;
    return status >= 0;
  }, 2 * node.step_limit_ms());
  node.Put(prefix + "_status", status);
  return status;
}

// Records, channel and profile version of the 0x1101 record, its name.
void ReportDb(node::Node& node, const std::string& prefix) {
  GkiStackLock lock;
  int records = 0;
  for (tSDP_DISC_REC* p = Db()->first_rec(); p != nullptr; p = p->next()) ++records;
  node.Put(prefix + "_records", records);
  tSDP_DISC_REC* p_spp = SDP_FindServiceInDb(Db(), UUID_SERVCLASS_SERIAL_PORT, nullptr);
  node.Put(prefix + "_spp_found", p_spp != nullptr ? 1 : 0);
  if (p_spp == nullptr) return;
  tSDP_PROTOCOL_ELEM elem{};
  if (SDP_FindProtocolListElemInRec(p_spp, UUID_PROTOCOL_RFCOMM, &elem)) node.Put(prefix + "_channel", elem.params[0]);
  UINT16 version = 0;
  if (SDP_FindProfileVersionInRec(p_spp, UUID_SERVCLASS_SERIAL_PORT, &version)) node.Put(prefix + "_version", version);
  tSDP_DISC_ATTR* p_name = SDP_FindAttributeInRec(p_spp, ATTR_ID_SERVICE_NAME);
  if (p_name != nullptr && p_name->type() == TEXT_STR_DESC_TYPE && p_name->len() > 0)
    node.Put(prefix + "_name", std::string(reinterpret_cast<const char*>(p_name->attr_value.array), p_name->len() - 1));
}

BOOLEAN InitFor(UINT16 uuid16) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = uuid16;
  return SDP_InitDiscoveryDb(Db(), kDbBytes, 1, &u, 0, nullptr);
}

int RunClient(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", node.on_hub() ? 1000 : 0)));

  const std::string searches = "," + node.Text("searches", "ssa,ss,di,browse") + ",";
  const auto wanted = [&](const char* name) { return searches.find("," + std::string(name) + ",") != std::string::npos; };
  if (wanted("ssa")) {
    Search(node, "ssa", [&] { return InitFor(UUID_SERVCLASS_SERIAL_PORT) && SDP_ServiceSearchAttributeRequest(peer, Db(), OnSearchDone); });
    ReportDb(node, "ssa");
  }
  if (wanted("ss")) {
    Search(node, "ss", [&] { return InitFor(UUID_SERVCLASS_SERIAL_PORT) && SDP_ServiceSearchRequest(peer, Db(), OnSearchDone); });
    ReportDb(node, "ss");
  }
  if (wanted("di")) {
    Search(node, "di", [&] { return SDP_DiDiscover(peer, Db(), kDbBytes, OnSearchDone) == SDP_SUCCESS; });
    GkiStackLock lock;
    tSDP_DI_GET_RECORD di{};
    node.Put("di_records", SDP_GetNumDiRecords(Db()));
    node.Put("di_get_status", SDP_GetDiRecord(1, &di, Db()));
    node.Put("di_index0_status", SDP_GetDiRecord(0, &di, Db()));
    SDP_GetDiRecord(1, &di, Db());
    node.Put("di_spec_id", di.spec_id);
    node.Put("di_vendor", di.rec.vendor);
    node.Put("di_vendor_id_source", di.rec.vendor_id_source);
    node.Put("di_product", di.rec.product);
    node.Put("di_version", di.rec.version);
    node.Put("di_primary", di.rec.primary_record);
    node.Put("di_description", di.rec.service_description);
  }
  if (wanted("goep")) {
    constexpr UINT16 kFileTransfer = 0x1106;
    Search(node, "goep", [&] { return InitFor(kFileTransfer) && SDP_ServiceSearchAttributeRequest(peer, Db(), OnSearchDone); });
    GkiStackLock lock;
    int i = 0;
    for (tSDP_DISC_REC* p = SDP_FindServiceInDb(Db(), kFileTransfer, nullptr); p != nullptr;
         p = SDP_FindServiceInDb(Db(), kFileTransfer, p), ++i) {
      const std::string k = "goep_" + std::to_string(i) + "_";
      tSDP_PROTOCOL_ELEM elem{};
      node.Put(k + "channel", SDP_FindProtocolListElemInRec(p, UUID_PROTOCOL_RFCOMM, &elem) ? elem.params[0] : 0);
      node.Put(k + "l2cap_only", SDP_FindProtocolListElemInRec(p, UUID_PROTOCOL_RFCOMM, &elem) ? 0 : 1);
      node.Put(k + "obex", SDP_FindProtocolListElemInRec(p, 0x0008, &elem) ? 1 : 0);
      tSDP_DISC_ATTR* p_psm = SDP_FindAttributeInRec(p, 0x0200);
      node.Put(k + "psm", p_psm != nullptr ? p_psm->attr_value.u16 : 0);
      UINT16 version = 0;
      SDP_FindProfileVersionInRec(p, kFileTransfer, &version);
      node.Put(k + "version", version);
      tSDP_DISC_ATTR* p_name = SDP_FindAttributeInRec(p, ATTR_ID_SERVICE_NAME);
      node.Put(k + "name", p_name != nullptr && p_name->len() > 0
                               ? std::string(reinterpret_cast<const char*>(p_name->attr_value.array), p_name->len() - 1)
                               : "-");
      node.Put(k + "browse", SDP_FindAttributeInRec(p, ATTR_ID_BROWSE_GROUP_LIST) != nullptr ? 1 : 0);
    }
    node.Put("goep_records", i);
  }
  if (wanted("opp")) {
    constexpr UINT16 kObjectPush = 0x1105;
    Search(node, "opp", [&] { return InitFor(kObjectPush) && SDP_ServiceSearchAttributeRequest(peer, Db(), OnSearchDone); });
    GkiStackLock lock;
    tSDP_DISC_REC* p = SDP_FindServiceInDb(Db(), kObjectPush, nullptr);
    node.Put("opp_found", p != nullptr ? 1 : 0);
    if (p != nullptr) {
      tSDP_PROTOCOL_ELEM elem{};
      node.Put("opp_channel", SDP_FindProtocolListElemInRec(p, UUID_PROTOCOL_RFCOMM, &elem) ? elem.params[0] : 0);
      tSDP_DISC_ATTR* p_psm = SDP_FindAttributeInRec(p, 0x0200);
      node.Put("opp_psm", p_psm != nullptr ? p_psm->attr_value.u16 : 0);
      UINT16 version = 0;
      SDP_FindProfileVersionInRec(p, kObjectPush, &version);
      node.Put("opp_version", version);
      std::string formats;
      tSDP_DISC_ATTR* p_formats = SDP_FindAttributeInRec(p, 0x0303);
      for (tSDP_DISC_ATTR* e = p_formats != nullptr ? p_formats->first_sub() : nullptr; e != nullptr; e = e->next()) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", e->attr_value.u8);
        formats += (formats.empty() ? "" : " ") + std::string(b);
      }
      node.Put("opp_formats", formats.empty() ? "-" : formats);
    }
  }
  if (wanted("pbs")) {
    constexpr UINT16 kPhoneBookServer = 0x112F;
    constexpr UINT16 kPhoneBookProfile = 0x1130;
    Search(node, "pbs", [&] { return InitFor(kPhoneBookServer) && SDP_ServiceSearchAttributeRequest(peer, Db(), OnSearchDone); });
    GkiStackLock lock;
    tSDP_DISC_REC* p = SDP_FindServiceInDb(Db(), kPhoneBookServer, nullptr);
    node.Put("pbs_found", p != nullptr ? 1 : 0);
    if (p != nullptr) {
      tSDP_PROTOCOL_ELEM elem{};
      node.Put("pbs_channel", SDP_FindProtocolListElemInRec(p, UUID_PROTOCOL_RFCOMM, &elem) ? elem.params[0] : 0);
      tSDP_DISC_ATTR* p_psm = SDP_FindAttributeInRec(p, 0x0200);
      node.Put("pbs_psm", p_psm != nullptr ? p_psm->attr_value.u16 : 0);
      UINT16 version = 0;
      SDP_FindProfileVersionInRec(p, kPhoneBookProfile, &version);
      node.Put("pbs_version", version);
      tSDP_DISC_ATTR* p_name = SDP_FindAttributeInRec(p, ATTR_ID_SERVICE_NAME);
      node.Put("pbs_name", p_name != nullptr && p_name->len() > 0
                               ? std::string(reinterpret_cast<const char*>(p_name->attr_value.array), p_name->len() - 1)
                               : "-");
    }
  }
  if (wanted("pce")) {
    constexpr UINT16 kPhoneBookClient = 0x112E;
    constexpr UINT16 kPhoneBookProfile = 0x1130;
    Search(node, "pce", [&] { return InitFor(kPhoneBookClient) && SDP_ServiceSearchAttributeRequest(peer, Db(), OnSearchDone); });
    GkiStackLock lock;
    int n = 0;
    for (tSDP_DISC_REC* p = SDP_FindServiceInDb(Db(), kPhoneBookClient, nullptr); p != nullptr;
         p = SDP_FindServiceInDb(Db(), kPhoneBookClient, p), ++n) {
      if (n > 0) continue;
      tSDP_DISC_ATTR* p_name = SDP_FindAttributeInRec(p, ATTR_ID_SERVICE_NAME);
      node.Put("pce_name", p_name != nullptr && p_name->len() > 0
                               ? std::string(reinterpret_cast<const char*>(p_name->attr_value.array), p_name->len() - 1)
                               : "-");
      UINT16 version = 0;
      SDP_FindProfileVersionInRec(p, kPhoneBookProfile, &version);
      node.Put("pce_version", version);
    }
    node.Put("pce_records", n);
  }
  if (wanted("mas")) {
    constexpr UINT16 kMessageAccessServer = 0x1132;
    constexpr UINT16 kMessageAccessProfile = 0x1134;
    Search(node, "mas", [&] { return InitFor(kMessageAccessServer) && SDP_ServiceSearchAttributeRequest(peer, Db(), OnSearchDone); });
    GkiStackLock lock;
    int n = 0;
    for (tSDP_DISC_REC* p = SDP_FindServiceInDb(Db(), kMessageAccessServer, nullptr); p != nullptr;
         p = SDP_FindServiceInDb(Db(), kMessageAccessServer, p), ++n) {
      if (n > 0) continue;
      tSDP_DISC_ATTR* p_psm = SDP_FindAttributeInRec(p, 0x0200);
      node.Put("mas_psm", p_psm != nullptr ? p_psm->attr_value.u16 : 0);
      tSDP_DISC_ATTR* p_inst = SDP_FindAttributeInRec(p, 0x0315);
      node.Put("mas_inst", p_inst != nullptr ? p_inst->attr_value.u8 : -1);
      tSDP_DISC_ATTR* p_types = SDP_FindAttributeInRec(p, 0x0316);
      node.Put("mas_types", p_types != nullptr ? p_types->attr_value.u8 : -1);
      UINT16 version = 0;
      SDP_FindProfileVersionInRec(p, kMessageAccessProfile, &version);
      node.Put("mas_version", version);
    }
    node.Put("mas_records", n);
  }
  if (wanted("browse")) {
    Search(node, "browse", [&] { return InitFor(UUID_SERVCLASS_PUBLIC_BROWSE_GROUP) && SDP_ServiceSearchRequest(peer, Db(), OnSearchDone); });
    ReportDb(node, "browse");
  }
  WaitLinkDown(node);
  return 0;
}

const node::Role kServer("sdp-server", RunServer, "");
const node::Role kClient("sdp-client", RunClient, "--peer ADDR [--start-ms N] [--searches ssa,ss,di,browse]");

}  // namespace
