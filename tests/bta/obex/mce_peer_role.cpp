// A scripted peer of the message access client's notification server, on the OBEX API alone.
//
//   mns-peer  to --peer (the client's node): with --mas 1 it also offers a bare message access
//             server (instance 0, a version 1.0 record on RFCOMM channel --mas-scn, every request
//             answered OK) that the client can open a session to. At --at-ms it finds the client's
//             notification server by its record, connects with the MNS Target and sends --reports
//             (';' between them): "N:INST" an event report in N Puts, MASInstanceID INST in the
//             first ("-" for none), or "other" a Put of another Type; a report stops at its first
//             answer that is neither 0x10 nor 0x20.
//   Results: mns_connect (the Connect's answer in hex, "none" when no record was found),
//            report_<k> (the answers of report k, ',' between them).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"
#include "tests/support/node/node.h"

namespace {

// In HCI terms this is page scan without inquiry scan: the node accepts connections but does not
// show up in an inquiry.
constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kServiceId = 44;
constexpr UINT16 kUuidMas = 0x1132;
constexpr UINT16 kUuidMns = 0x1133;
constexpr UINT16 kUuidMap = 0x1134;
constexpr UINT16 kUuidObex = 0x0008;
// Differs from the message access Target used in Run in the fourth byte alone, 0x41 here against
// 0x40 there.
const UINT8 kMnsTarget[16] = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                              0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// What the stack callbacks tell Run. They change it inside Signal, and Run reads it inside Wait
// predicates. -1 stands for no answer yet; `connect` becomes 0 when the link closes before any
// answer. `answers` counts Put answers, because two equal codes in a row could not be told apart
// by `answer`.
struct PeerState {
  bool sdp_done = false;
  UINT8 mns_scn = 0;
  int connect = -1;
  int answer = -1;
  int answers = 0;
  bool closed = false;
};
PeerState g_peer;
// Run allocates this buffer and frees it; OnSdp reads it in between.
tSDP_DISCOVERY_DB* g_db = nullptr;
tOBX_HANDLE g_cl = 0;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// The packet belongs to this callback and is freed first, since no answer depends on its content.
// A Get is the one request here that is answered Not Found; events without a case get no answer.
void OnMas(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM, BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  switch (event) {
    case OBX_CONNECT_REQ_EVT: OBX_ConnectRsp(handle, OBX_RSP_OK, nullptr); break;
    case OBX_DISCONNECT_REQ_EVT: OBX_DisconnectRsp(handle, OBX_RSP_OK, nullptr); break;
    case OBX_PUT_REQ_EVT: OBX_PutRsp(handle, OBX_RSP_OK, nullptr); break;
    case OBX_GET_REQ_EVT: OBX_GetRsp(handle, OBX_RSP_NOT_FOUND, nullptr); break;
    case OBX_SETPATH_REQ_EVT: OBX_SetPathRsp(handle, OBX_RSP_OK, nullptr); break;
    case OBX_ABORT_REQ_EVT: OBX_AbortRsp(handle, OBX_RSP_OK, nullptr); break;
    default: break;
  }
}

void OnMnsClient(tOBX_HANDLE, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM, BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  // The lambda captures by value, so it holds the event and the code themselves. The packet is
  // already freed and must not be touched in it.
  Signal([=] {
    if (event == OBX_CONNECT_RSP_EVT) g_peer.connect = rsp_code;
    if (event == OBX_PUT_RSP_EVT) {
      g_peer.answer = rsp_code;
      ++g_peer.answers;
    }
    if (event == OBX_CLOSE_IND_EVT) {
      g_peer.closed = true;
      // Without this a refused connection would leave Run waiting its full 20 seconds. An answer
      // that came before the close is kept.
      if (g_peer.connect < 0) g_peer.connect = 0;  // refused without an answer
    }
  });
}

// Channel 0 stands for every way to find nothing: a failed search, no record, no RFCOMM element or
// one without a parameter. The database is read before `sdp_done` is signalled, because Run frees
// it after that.
void OnSdp(UINT16 status) {
  UINT8 scn = 0;
  tSDP_DISC_REC* p_rec = status == SDP_SUCCESS ? SDP_FindServiceInDb(g_db, kUuidMns, nullptr) : nullptr;
  tSDP_PROTOCOL_ELEM elem = {};
  if (p_rec != nullptr && SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0)
    scn = static_cast<UINT8>(elem.params[0]);
  Signal([=] {
    g_peer.mns_scn = scn;
    g_peer.sdp_done = true;
  });
}

UINT32 MasRecord(UINT8 scn) {
  const UINT32 h = SDP_CreateRecord();
  const UINT16 uuid = kUuidMas;
  SDP_AddServiceClassIdList(h, 1, &uuid);
  const tSDP_PROTOCOL_ELEM proto[3] = {
      {UUID_PROTOCOL_L2CAP, 0, {0}}, {UUID_PROTOCOL_RFCOMM, 1, {scn}}, {kUuidObex, 0, {0}}};
  SDP_AddProtocolList(h, 3, proto);
  SDP_AddProfileDescriptorList(h, kUuidMap, 0x0100);
  const UINT8 inst = 0;
  const UINT8 types = 0x02;
  SDP_AddAttribute(h, 0x0315, UINT_DESC_TYPE, 1, &inst);
  SDP_AddAttribute(h, 0x0316, UINT_DESC_TYPE, 1, &types);
  return h;
}

// Empty pieces are kept: "2:-" gives "2" and "-", "a;" gives "a" and "", and an empty text gives
// one empty string, never an empty vector.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(sep, at);
    out.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

// One Put of a report: the first with Type and (when inst >= 0) MASInstanceID.
BT_HDR* ReportPut(bool first, int inst, bool last, const char* p_type) {
  BT_HDR* p = OBX_HdrInit(g_cl, 400);
  if (p == nullptr) return nullptr;
  if (first) {
    OBX_AddTypeHdr(p, p_type);
    if (inst >= 0) {
      // Tag, length, value: instance 3 becomes 0F 01 03. The value is one byte, so only the low 8
      // bits of `inst` are sent.
      const UINT8 ap[3] = {0x0F, 1, static_cast<UINT8>(inst)};
      OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, ap, sizeof ap);
    }
  }
  // With three Puts the body is the opening tag, then a newline, then the event with the closing
  // tag.
  const char* const part = last ? "<event type = \"NewMessage\" handle = \"0123\"/></MAP-event-report>"
                                : (first ? "<MAP-event-report version = \"1.0\">" : "\n");
  OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>(part), static_cast<UINT16>(std::strlen(part)), last);
  return p;
}

int Run(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  {
    // In Run the lock covers blocks of stack calls only; each sleep and wait is outside them, so
    // the callbacks being waited for are not held up by it.
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    if (node.Number("mas", 0) != 0) {
      const UINT8 scn = static_cast<UINT8>(node.Number("mas-scn", 5));
      // Static, so the pointer in `params` stays valid after this block, however long the server
      // keeps it.
      static const tOBX_TARGET kTarget = {16, {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB, 0xB0, 0xDE, 0x08, 0x00,
                                               0x20, 0x0C, 0x9A, 0x66}};
      tOBX_StartParams params = {};
      params.p_target = &kTarget;
      params.p_cback = OnMas;
      params.mtu = OBX_MAX_MTU;
      params.scn = scn;
      params.max_sessions = 1;
      tOBX_HANDLE server = 0;
      node.Put("mas_start", OBX_StartServer(&params, &server));
      // FALSE registers the accepting side of this channel; the client session below registers the
      // originating side with TRUE.
      BTM_SetSecurityLevel(FALSE, "MAS_PEER", kServiceId, BTM_SEC_NONE, 3, 3, scn);
      MasRecord(scn);
    }
  }
  // The search is made once, so the client's record must be registered by this time or the result
  // is "none".
  node.SleepUntil(static_cast<uint64_t>(node.Number("at-ms", 3000)));
  {
    GkiStackLock lock;
    tBT_UUID uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = kUuidMns;
    const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST};
    // The size must agree with the one given to SDP_InitDiscoveryDb, which fills this buffer.
    g_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(1000));
    if (g_db == nullptr || !SDP_InitDiscoveryDb(g_db, 1000, 1, &uuid, 2, attrs) ||
        !SDP_ServiceSearchAttributeRequest(peer, g_db, OnSdp))
      return 2;
  }
  node.Wait([] { return g_peer.sdp_done; }, 20000);
  UINT8 scn = 0;
  // A predicate that is true at once makes Wait a plain read of the shared state; the same form is
  // used for the other fields below.
  node.Wait([&] {
    scn = g_peer.mns_scn;
    return true;
  });
  {
    GkiStackLock lock;
    GKI_freebuf(g_db);
    g_db = nullptr;
  }
  // RFCOMM server channels start at 1, so 0 is free to mean not found. This is a result for the
  // test to check, not a failure of the role, hence the return of 0.
  if (scn == 0) {
    node.Put("mns_connect", "none");
    return 0;
  }
  {
    GkiStackLock lock;
    UINT16 psm = 0;
    BTM_SetSecurityLevel(TRUE, "MNS_PEER", kServiceId, BTM_SEC_NONE, 3, 3, scn);
    if (OBX_AllocSession(nullptr, scn, &psm, OnMnsClient, &g_cl) != OBX_SUCCESS) return 2;
    BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, 100);
    OBX_AddTargetHdr(p, kMnsTarget, sizeof kMnsTarget);
    if (OBX_CreateSession(peer, 1000, FALSE, 0, g_cl, p) != OBX_SUCCESS) return 2;
  }
  // Ends on an answer or on a close without one, as both make `connect` non-negative.
  node.Wait([] { return g_peer.connect >= 0; }, 20000);
  int connect = -1;
  node.Wait([&] {
    connect = g_peer.connect;
    return true;
  });
  char text[8];
  // Hex without a prefix: 0x20 is reported as "20", and a close without an answer as "0".
  std::snprintf(text, sizeof text, "%x", connect);
  node.Put("mns_connect", text);
  if (connect == OBX_RSP_OK) {
    const std::vector<std::string> reports = Split(node.Text("reports", ""), ';');
    // An empty item ends the list, so without --reports nothing is sent.
    for (size_t k = 0; k < reports.size() && !reports[k].empty(); ++k) {
      const bool other = reports[k] == "other";
      const std::vector<std::string> a = Split(reports[k], ':');
      const int puts = other ? 1 : std::stoi(a[0]);
      // "2:0" gives two Puts with instance 0; "2:-" and "2" give -1, which leaves the parameter
      // out. "other" is tested first because std::stoi would throw on it.
      const int inst = other || a.size() < 2 || a[1] == "-" ? -1 : std::stoi(a[1]);
      std::string answers;
      for (int i = 0; i < puts; ++i) {
        // The count is taken before the Put is sent, so an answer that arrives at once still
        // counts. With 1 answer before, the wait below ends at 2.
        int before = 0;
        node.Wait([&] {
          before = g_peer.answers;
          return true;
        });
        {
          GkiStackLock lock;
          // `last` marks both the end of the body and the final Put of the request, and the two
          // must agree.
          const bool last = i + 1 == puts;
          BT_HDR* p = ReportPut(i == 0, inst, last, other ? "x-bt/other" : "x-bt/MAP-event-report");
          if (p == nullptr || OBX_PutReq(g_cl, last, p) != OBX_SUCCESS) return 2;
        }
        if (!node.Wait([&] { return g_peer.answers > before; }, 20000)) return 2;
        int answer = 0;
        node.Wait([&] {
          answer = g_peer.answer;
          return true;
        });
        std::snprintf(text, sizeof text, "%x", answer);
        answers += (answers.empty() ? "" : ",") + std::string(text);
        // Ends this report only, with the refusing code kept as its last answer; the next report
        // still goes out on the same session.
        if (answer != OBX_RSP_OK && answer != OBX_RSP_CONTINUE) break;
      }
      node.Put("report_" + std::to_string(k), answers);
    }
  }
  {
    GkiStackLock lock;
    OBX_DisconnectReq(g_cl, nullptr);
  }
  node.Wait([] { return g_peer.closed; }, 20000);
  // The role stays until each link that came up has gone down again, for up to 60 seconds, so it
  // does not end with a connection open.
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 60000);
  return 0;
}

const node::Role kPeer("mns-peer", Run,
                       "scripted peer of the MCE's notification server; --peer ADDR --mas 1 --mas-scn N --at-ms T "
                       "--reports LIST",
                       nullptr);

}  // namespace
