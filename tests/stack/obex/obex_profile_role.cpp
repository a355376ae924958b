// The test profile of the stack node: a generic OBEX server and a generic OBEX client on the layer's
// public API, over RFCOMM or L2CAP ERTM, with or without single response mode. Later profiles'
// tests reuse them as the far end.
//
//   obex-server  OBX_StartServer on --scn (RFCOMM) and/or --psm (L2CAP), --sessions N, --target
//                HEX|any|none (the test profile's 16 bytes by default), --srm 1 (offers single
//                response mode), --get-nonf 1 (every non-final Get reaches the profile). Put objects
//                are kept in memory by name (a delete removes one); a Get of a kept name answers that object, of
//                "pattern:N" N pattern bytes, of anything else Not Found; with --get-file PATH a Get
//                without a Name answers the bytes of PATH as they are. SetPath and Action are
//                answered --setpath-code / --action-code (hex, 20 by default); --silent-abort 1
//                counts Abort requests and never answers them. --stop-at-ms T calls
//                OBX_StopServer at T. It runs until --expect-closes closes (or --until-ms).
//   obex-client  to --peer, runs --steps "connect;put:NAME:BYTES;get:NAME;setpath:FLAGS[:NAME];
//                action:ID;abort-put:NAME:BYTES;abort-get:NAME;get-nonf:N:NAME;disconnect;
//                wait-close" in order, each step waiting for its final answer (get-nonf sends the
//                Get in N parts: the Name in the first, a Type in each later one; wait-close waits
//                for the server to end the connection; get-type:TYPE[:NAME] a Get with that Type,
//                and a Name when given, "empty" for an empty one); --start-ms T (1000) and --open l2cap uses
//                the two-step open (OBX_AllocSession, OBX_CreateSession with --srm).
//   Bonding: the client with --link-key HEX:TYPE knows that link key for its peer (a bond made
//   before, by another run on the same controller address).
//   Authentication: the server with --password PW challenges every Connect (--auth-option N,
//   --realm TEXT) and answers a client's challenge with the same password; the client answers
//   --answers N challenges (1) with --password PW and --userid ID, challenging the server in turn
//   with --challenge 1. A challenge it does not answer ends the Connect step with "41". With
//   --challenge-connect 1 its Connect challenges the server from the start.
//   Reliable sessions: the server with --nonce N (non-zero) offers them (--max-suspend, 1 by default)
//   and keeps a session suspended by request or by a dropped link, with the object it was
//   receiving; the client with --nonce N creates one before its Connect (two-step open over RFCOMM
//   or L2CAP) and has the steps "put-part:NAME:BYTES:PARTS" (a Put that stops after PARTS packets
//   are answered), "suspend" (ends with the suspend's answer and then waits for the close),
//   "resume" (a new transport; ends with the resumed connection's code), "put-rest" (the rest of
//   the Put from where the session says; under SRM from the server's offset) and "get-rest:NAME"
//   (the rest of a Get the link's loss cut, asked for again); "sleep:MS" lets hub time pass. The server gives the part it
//   answered last again when the same request comes again (its answer went with the link).
//   --sess-timeout S (either side) puts S seconds in place of the layer's session timeout.
//   Phone book requests: "pbap:TYPE:PARAMS_HEX[:NAME]" sends one Get with the Type (pb, list, card,
//   folder stand for the profile's types; "none" sends none), the Application Parameters bytes
//   (when not empty) and the Name (the rest of the step; "hex=..." allowed); --connect-params HEX
//   adds an Application Parameters header to the Connect. Results pbap_<i>_params (the first
//   answer's Application Parameters in hex, "-" without), pbap_<i>_param_packets, pbap_<i>_bytes,
//   pbap_<i>_packets, and with --save-dir the body in pbap_<i>.bin. "pbap-abort:..." sends an Abort on
//   the first Continue and ends with the Abort's answer.
//   --goep 1: the server also registers its GOEP record(s) (class and profile file transfer 1.3,
//   or --goep-class and --goep-profile (numbers) in their place,
//   the name "OBEX Test Transfer"): over RFCOMM with the channel, over L2CAP with the PSM;
//   --goep-features N adds a 32-bit supported-features attribute (0x0317) to it.
//
// Results (sessions): server sessions_created, suspends, resumes, kept (sessions kept for a resume);
// client sess_info (the session id's first bytes in hex), resume_nssn, resume_offset, lost_timeout
// (the timeout the client keeps a session for after its link was lost).
// Results: server start_result, connects, puts (objects completed), put_reqs, get_reqs_air (Gets
// that came with a packet), put_cpu_ms / get_cpu_ms (the CPU the last Put or Get object took from
// its first packet to its last), get_reqs_local (a streamed Get's next part asked for by the layer),
// deleted (names), setpaths ("flags/name,..."), actions ("id,..." with n, d, p for Name, Destination Name,
// Permissions), aborts, disconnects, closes, last_get (the first bytes of the last final Get the
// profile heard), stored ("name/bytes,..."), gets (the names asked for), stop_result; client step_<i> (the step's final
// response code in hex without the final bit; "close", "hang" or "refused:<status>" otherwise) and
// how long it took (step_<i>_ms in the node's time, step_<i>_real_us, step_<i>_cpu_ms),
// get_<i>_bytes, get_<i>_same (1 when the object equals what this client put under that name),
// put_rsp_air / put_rsp_local (Put answers from the server / from the layer while streaming),
// conn_id, who_hex, closes.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "os/fs.h"
#include "os/process.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/goep/goep_api.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/rfc_int.h"
#include "stack/sdp/sdp_api.h"
#include "tests/stack/obex/obex_test_util.h"
#include "tests/support/node/node.h"

namespace {

using obextest::Bytes;

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kServiceId = 42;
constexpr UINT8 kRspNotFound = 0x44;
const char* const kTestTarget = "F9EC7BC4953C11D2984E525400DC9E09";

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

struct Common {
  UINT8 scn = 5;
  UINT16 psm = 0x1005;
  UINT16 mtu = OBX_MAX_MTU;
};
Common g_common;

void ReadCommon(node::Node& node) {
  g_common.scn = static_cast<UINT8>(node.Number("scn", 5));
  g_common.psm = static_cast<UINT16>(node.Number("psm", 0x1005));
  g_common.mtu = static_cast<UINT16>(node.Number("mtu", OBX_MAX_MTU));
}

// Under the stack lock: security records that ask for nothing.
void RegisterSecurity(BOOLEAN is_originator, UINT16 psm) {
  BTM_SetSecurityLevel(is_originator, "OBEX_PROFILE", kServiceId, BTM_SEC_NONE, BT_PSM_RFCOMM, 3, g_common.scn);
  BTM_SetSecurityLevel(is_originator, "OBEX_PROFILE", kServiceId, BTM_SEC_NONE, psm, 0, 0);
}

// `n` bytes that differ with `seed`, so that two objects of one size are told apart.
Bytes Pattern(size_t n, UINT8 seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(seed + i * 7 + (i >> 8) + (i >> 16));
  return b;
}

UINT8 SeedOf(const std::string& name) {
  UINT8 s = 0;
  for (char c : name) s = static_cast<UINT8>(s * 31 + static_cast<UINT8>(c));
  return s;
}

std::string NameOf(BT_HDR* p_pkt) {
  UINT8 name[256] = {};
  UINT16 len = sizeof(name) - 1;
  if (p_pkt == nullptr || !OBX_ReadUtf8NameHdr(p_pkt, name, &len)) return "";
  return reinterpret_cast<const char*>(name);
}

void AppendBody(BT_HDR* p_pkt, Bytes* p_to) {
  if (p_pkt == nullptr) return;
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) != 0 && len > 0) p_to->insert(p_to->end(), p_body, p_body + len);
}

// A packet for `handle` holding `name` (when not empty) and as much of `obj` from `*p_off` as fits;
// `*p_final` tells whether the object's end went into it.
BT_HDR* BodyPacket(tOBX_HANDLE handle, const std::string& name, const Bytes& obj, size_t* p_off, BOOLEAN* p_final) {
  BT_HDR* p = OBX_HdrInit(handle, OBX_HandleToMtu(handle));
  if (p == nullptr) return nullptr;
  if (!name.empty()) OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(name.c_str()));
  UINT16 room = 0;
  UINT8* p_at = OBX_AddBodyStart(p, &room);
  const size_t left = obj.size() - *p_off;
  const UINT16 n = static_cast<UINT16>(std::min<size_t>(room, left));
  *p_final = n == left;
  if (p_at != nullptr) {
    if (n > 0) std::memcpy(p_at, obj.data() + *p_off, n);
    OBX_AddBodyEnd(p, p_at, n, *p_final);
  }
  *p_off += n;
  return p;
}

// ----- Server -------------------------------------------------------------------------------------------

struct ServerResults {
  int connects = 0;
  int puts = 0;
  int put_reqs = 0;
  int get_reqs_air = 0;
  int get_reqs_local = 0;
  std::string setpaths;
  std::string actions;
  int aborts = 0;
  int disconnects = 0;
  int closes = 0;
  std::string last_get = "-";  // the first bytes of the last final Get that reached the profile
  std::string stored;  // "name/bytes" of each object kept
  std::string gets;    // the names asked for
  std::string deleted;
  long long put_cpu_ms = 0;  // the CPU the last Put object took, first packet to last
  long long get_cpu_ms = 0;  // the same for the last Get, request to last part
  int passwords = 0;          // OBX_PASSWORD_EVT heard
  std::string userid = "-";   // the user id of the last Authenticate Response
  int sessions_created = 0;
  int suspends = 0;
  int resumes = 0;
  int kept = 0;
};
ServerResults g_sr;
std::string g_sr_password;    // stack side

// Stack side.
struct SessionWork {
  uint64_t put_cpu0 = 0;  // at the object's first packet
  uint64_t get_cpu0 = 0;
  std::string put_name;
  Bytes put_obj;
  Bytes get_obj;
  size_t get_off = 0;
  bool get_on = false;
  // The request the last part answered: its sequence number and where the part began.
  bool part_known = false;
  UINT8 part_ssn = 0;
  size_t part_off = 0;
  std::string nonf_name;
};
std::map<std::string, Bytes> g_store;
std::map<tOBX_HANDLE, SessionWork> g_work;
bool g_keep_work = false;  // a session is kept for a resume: its half-received object stays
UINT8 g_setpath_code = OBX_RSP_OK;
UINT8 g_action_code = OBX_RSP_OK;
bool g_silent_abort = false;  // --silent-abort
Bytes g_get_file;          // --get-file: the object a Get without a Name answers
bool g_get_file_on = false;

void AddTo(std::string* p_list, const std::string& item) { *p_list += (p_list->empty() ? "" : ",") + item; }

void ServeNextGetPart(tOBX_HANDLE h, SessionWork* p_w) {
  BOOLEAN final = FALSE;
  BT_HDR* p = BodyPacket(h, "", p_w->get_obj, &p_w->get_off, &final);
  if (final) {
    p_w->get_on = false;
    const long long cpu = static_cast<long long>(os::ProcessCpuMs() - p_w->get_cpu0);
    Signal([cpu] { g_sr.get_cpu_ms = cpu; });
  }
  OBX_GetRsp(h, final ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
}

void OnServer(tOBX_HANDLE h, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  SessionWork& w = g_work[h];
  switch (event) {
    case OBX_SESSION_REQ_EVT:
      // A create comes with its request; the Connect's report of the session comes without.
      if (param.sess.sess_op == OBX_SESS_OP_CREATE && p_pkt != nullptr) Signal([] { ++g_sr.sessions_created; });
      if (param.sess.sess_op == OBX_SESS_OP_SUSPEND && param.sess.sess_st == OBX_SESS_SUSPENDING) {
        g_keep_work = true;
        Signal([] { ++g_sr.suspends; });
        OBX_SessionRsp(h, OBX_RSP_OK, param.sess.ssn, static_cast<UINT32>(w.put_obj.size()), nullptr);
      }
      // A Get resumed under SRM goes on from the offset the client got to, which may lie behind
      // the parts this side sent before the link went.
      if (param.sess.sess_op == OBX_SESS_OP_RESUME && w.get_on && param.sess.obj_offset != 0)
        w.get_off = param.sess.obj_offset;
      break;
    case OBX_SESSION_INFO_EVT:
      // The link dropped in a session: kept at the offset the object has reached.
      g_keep_work = true;
      Signal([] { ++g_sr.kept; });
      OBX_AddSuspendedSession(h, param.sess.peer_addr, param.sess.p_sess_info, param.sess.timeout, param.sess.ssn,
                              static_cast<UINT32>(w.get_on ? w.get_off : w.put_obj.size()));
      break;
    case OBX_CONNECT_REQ_EVT:
      if (p_pkt == nullptr) {
        // A resumed session: the connection goes on, nothing to answer.
        g_keep_work = false;
        Signal([] { ++g_sr.resumes; });
        break;
      }
      Signal([] { ++g_sr.connects; });
      // After OBX_Password the Connect is already answered; this report only tells of it.
      if (obx_sr_get_scb(h) != nullptr && obx_sr_get_scb(h)->state == OBX_SS_CONN_INDICATED)
        OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_PASSWORD_EVT: {
      UINT8* p_uid = nullptr;
      UINT8 uid_len = 0;
      OBX_ReadAuthParams(p_pkt, &p_uid, &uid_len, nullptr, nullptr);
      const std::string uid = p_uid != nullptr ? std::string(reinterpret_cast<char*>(p_uid), uid_len) : "-";
      Signal([uid] {
        ++g_sr.passwords;
        g_sr.userid = uid;
      });
      GKI_freebuf(p_pkt);
      p_pkt = nullptr;
      const std::string& pw = g_sr_password;
      OBX_Password(h, reinterpret_cast<const UINT8*>(pw.data()), static_cast<UINT8>(pw.size()),
                   reinterpret_cast<const UINT8*>("server"), 6);
      break;
    }
    case OBX_PUT_REQ_EVT: {
      Signal([] { ++g_sr.put_reqs; });
      const std::string name = NameOf(p_pkt);
      if (!name.empty()) {
        w.put_name = name;
        w.put_obj.clear();
        w.put_cpu0 = os::ProcessCpuMs();
      }
      AppendBody(p_pkt, &w.put_obj);
      if (param.put.final && param.put.type == 1) {  // a delete: a final Put without a body
        const bool had = g_store.erase(w.put_name) != 0;
        const std::string item = w.put_name;
        Signal([item] { AddTo(&g_sr.deleted, item); });
        OBX_PutRsp(h, had ? OBX_RSP_OK : kRspNotFound, nullptr);
        break;
      }
      if (param.put.final) {
        g_store[w.put_name] = w.put_obj;
        w.put_obj.clear();
        const std::string item = w.put_name + "/" + std::to_string(g_store[w.put_name].size());
        const long long cpu = static_cast<long long>(os::ProcessCpuMs() - w.put_cpu0);
        Signal([item, cpu] {
          g_sr.put_cpu_ms = cpu;
          ++g_sr.puts;
          AddTo(&g_sr.stored, item);
        });
      }
      OBX_PutRsp(h, param.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE, nullptr);
      break;
    }
    case OBX_GET_REQ_EVT: {
      if (p_pkt == nullptr) {
        // Single response mode: the layer asks for the next part of the running Get.
        Signal([] { ++g_sr.get_reqs_local; });
        if (w.get_on) ServeNextGetPart(h, &w);
        break;
      }
      Signal([] { ++g_sr.get_reqs_air; });
      UINT8 ssn = 0;
      const bool has_ssn = OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn) != FALSE;
      if (w.get_on) {
        // The same request again: its answer was lost with the link, so the same part goes again.
        if (has_ssn && w.part_known && ssn == w.part_ssn) w.get_off = w.part_off;
        w.part_known = has_ssn;
        w.part_ssn = ssn;
        w.part_off = w.get_off;
        ServeNextGetPart(h, &w);  // the client asks for the next part
        break;
      }
      if (!param.put.final) {
        // Only with --get-nonf: each part of the request is answered Continue; the name may come
        // in an early part.
        if (!NameOf(p_pkt).empty()) w.nonf_name = NameOf(p_pkt);
        OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr);
        break;
      }
      const Bytes hdrs(obx_pkt_data(p_pkt), obx_pkt_data(p_pkt) + std::min<UINT16>(p_pkt->len, 96));
      const std::string hex = obextest::Hex(hdrs);
      Signal([hex] { g_sr.last_get = hex; });
      std::string name = NameOf(p_pkt);
      if (name.empty()) name = w.nonf_name;
      w.nonf_name.clear();
      Signal([name] { AddTo(&g_sr.gets, name); });
      if (g_store.count(name) != 0) {
        w.get_obj = g_store[name];
      } else if (name.empty() && g_get_file_on) {
        w.get_obj = g_get_file;
      } else if (name.rfind("pattern:", 0) == 0) {
        w.get_obj = Pattern(static_cast<size_t>(std::stoul(name.substr(8))));
      } else {
        OBX_GetRsp(h, kRspNotFound, nullptr);
        break;
      }
      w.get_off = 0;
      w.get_on = true;
      w.get_cpu0 = os::ProcessCpuMs();
      w.part_known = has_ssn;
      w.part_ssn = ssn;
      w.part_off = 0;
      ServeNextGetPart(h, &w);
      break;
    }
    case OBX_SETPATH_REQ_EVT: {
      const std::string item = std::to_string(param.put.final) + "/" + NameOf(p_pkt);
      Signal([item] { AddTo(&g_sr.setpaths, item); });
      OBX_SetPathRsp(h, g_setpath_code, nullptr);
      break;
    }
    case OBX_ACTION_REQ_EVT: {
      UINT8 id = 0xFF;
      if (p_pkt != nullptr) OBX_ReadActionIdHdr(p_pkt, &id);
      std::string item = std::to_string(id);
      UINT8 user = 0, group = 0, other = 0;
      if (p_pkt != nullptr && OBX_ReadPermissionHdr(p_pkt, &user, &group, &other)) item += "p";
      UINT8 dest[64] = {};
      UINT16 dest_len = sizeof(dest) - 1;
      if (p_pkt != nullptr && OBX_ReadUtf8DestNameHdr(p_pkt, dest, &dest_len)) item += "d";
      if (!NameOf(p_pkt).empty()) item += "n";
      Signal([item] { AddTo(&g_sr.actions, item); });
      OBX_ActionRsp(h, g_action_code, nullptr);
      break;
    }
    case OBX_ABORT_REQ_EVT:
      Signal([] { ++g_sr.aborts; });
      if (g_silent_abort) break;
      w.get_on = false;
      w.put_obj.clear();
      OBX_AbortRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_DISCONNECT_REQ_EVT:
      Signal([] { ++g_sr.disconnects; });
      OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_CLOSE_IND_EVT:
      if (!g_keep_work) g_work.erase(h);
      Signal([] { ++g_sr.closes; });
      break;
    default:
      break;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

int RunServer(node::Node& node) {
  ReadCommon(node);
  const std::string over = node.Text("over", "rfcomm");
  const std::string target_text = node.Text("target", kTestTarget);
  tOBX_TARGET target = {};
  if (target_text != "any" && target_text != "none") {
    const Bytes t = obextest::FromHex(target_text);
    target.len = static_cast<UINT16>(std::min<size_t>(t.size(), sizeof(target.target)));
    std::memcpy(target.target, t.data(), target.len);
  }
  tOBX_HANDLE server = 0;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    RegisterSecurity(FALSE, g_common.psm);
    g_setpath_code = static_cast<UINT8>(std::stoi(node.Text("setpath-code", "20"), nullptr, 16));
    g_action_code = static_cast<UINT8>(std::stoi(node.Text("action-code", "20"), nullptr, 16));
    g_silent_abort = node.Number("silent-abort", 0) != 0;
    const std::string get_file = node.Text("get-file", "");
    g_get_file_on = !get_file.empty();
    if (g_get_file_on) {
      std::ifstream in(get_file, std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      const std::string bytes = all.str();
      g_get_file.assign(bytes.begin(), bytes.end());
    }
    tOBX_StartParams params = {};
    params.p_target = target_text == "none" ? nullptr : &target;
    params.p_cback = OnServer;
    params.mtu = g_common.mtu;
    params.scn = over != "l2cap" ? g_common.scn : 0;
    params.psm = over != "rfcomm" ? g_common.psm : 0;
    params.max_sessions = static_cast<UINT8>(node.Number("sessions", 1));
    params.get_nonf = node.Number("get-nonf", 0) != 0;
    params.srm = node.Number("srm", 0) != 0 ? OBX_SRM_ENABLE : 0;
    params.nonce = static_cast<UINT32>(node.Number("nonce", 0));
    params.max_suspend = static_cast<UINT8>(node.Number("max-suspend", 1));
    if (node.Has("sess-timeout")) obx_cb.sess_tout_val = static_cast<UINT32>(node.Number("sess-timeout", 0));
    g_sr_password = node.Text("password", "");
    const std::string realm = node.Text("realm", "");
    params.authenticate = !g_sr_password.empty();
    params.auth_option = static_cast<UINT8>(node.Number("auth-option", 0));
    params.p_realm = reinterpret_cast<const UINT8*>(realm.data());
    params.realm_len = static_cast<UINT8>(realm.size());
    node.Put("start_result", OBX_StartServer(&params, &server));
    if (node.Number("goep", 0) != 0) {
      const auto kFileTransfer = static_cast<UINT16>(node.Number("goep-class", 0x1106));
      const auto kProfile = static_cast<UINT16>(node.Number("goep-profile", kFileTransfer));
      UINT32 record = 0;
      if (params.scn != 0)
        node.Put("goep_rfcomm", GOEP_Register("OBEX Test Transfer", &record, params.scn, 1, &kFileTransfer,
                                              kProfile, 0x0103));
      if (params.psm != 0)
        node.Put("goep_l2cap", GOEP_Register2("OBEX Test Transfer", &record, params.psm, 1, &kFileTransfer,
                                              kProfile, 0x0103));
      if (node.Has("goep-features")) {
        const auto f = static_cast<UINT32>(node.Number("goep-features", 0));
        const UINT8 be[4] = {static_cast<UINT8>(f >> 24), static_cast<UINT8>(f >> 16), static_cast<UINT8>(f >> 8),
                             static_cast<UINT8>(f)};
        node.Put("goep_features", SDP_AddAttribute(record, 0x0317, UINT_DESC_TYPE, sizeof be, be) ? 1 : 0);
      }
    }
  }
  const int expect_closes = static_cast<int>(node.Number("expect-closes", 1));
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  const uint64_t stop_at = static_cast<uint64_t>(node.Number("stop-at-ms", 0));
  bool stopped = false;
  while (node.NowMs() < until) {
    if (stop_at != 0 && !stopped && node.NowMs() >= stop_at) {
      GkiStackLock lock;
      node.Put("stop_result", OBX_StopServer(server));
      stopped = true;
    }
    bool finished = false;
    node.Wait([&] {
      finished = g_sr.closes >= expect_closes && (stop_at == 0 || stopped);
      return true;
    });
    if (finished) break;
    node.Sleep(50);
  }
  ServerResults st;
  node.Wait([&] {
    st = g_sr;
    return true;
  });
  node.Put("connects", st.connects);
  node.Put("puts", st.puts);
  node.Put("put_reqs", st.put_reqs);
  node.Put("get_reqs_air", st.get_reqs_air);
  node.Put("get_reqs_local", st.get_reqs_local);
  node.Put("setpaths", st.setpaths.empty() ? "-" : st.setpaths);
  node.Put("actions", st.actions.empty() ? "-" : st.actions);
  node.Put("aborts", st.aborts);
  node.Put("disconnects", st.disconnects);
  node.Put("closes", st.closes);
  node.Put("last_get", st.last_get);
  node.Put("stored", st.stored.empty() ? "-" : st.stored);
  node.Put("gets", st.gets.empty() ? "-" : st.gets);
  node.Put("deleted", st.deleted.empty() ? "-" : st.deleted);
  node.Put("put_cpu_ms", st.put_cpu_ms);
  node.Put("get_cpu_ms", st.get_cpu_ms);
  node.Put("passwords", st.passwords);
  node.Put("userid", st.userid);
  node.Put("sessions_created", st.sessions_created);
  node.Put("suspends", st.suspends);
  node.Put("resumes", st.resumes);
  node.Put("kept", st.kept);
  node.Wait([&] { return node.links().downs > 0; }, 60000);
  GkiStackLock lock;
  if (!stopped) OBX_StopServer(server);
  g_store.clear();
  g_work.clear();
  g_keep_work = false;
  return 0;
}

// ----- Client -------------------------------------------------------------------------------------------

enum class Kind {
  kConnect, kPut, kGet, kSetPath, kAction, kAbortPut, kAbortGet, kGetNonf, kDisconnect, kWaitClose, kSleep,
  kPutPart, kSuspend, kResume, kPutRest, kGetRest,
  kList, kDelete, kCopy, kMove, kPerm, kPutFile, kPbap, kGetType
};

struct Step {
  Kind kind = Kind::kConnect;
  std::string name;
  std::string dest;  // copy and move; put-file: the local file
  size_t size = 0;
  UINT8 value = 0;  // SetPath flags, action id, non-final Get parts
  std::string type;    // pbap: the Type header
  std::string params;  // pbap: the Application Parameters header's bytes
  bool abort = false;  // pbap-abort: an Abort on the first Continue
};

struct ClientResults {
  bool step_done = false;
  bool connected = false;  // from a Connect's OK to the close
  std::string step_result;
  int put_rsp_air = 0;
  int put_rsp_local = 0;
  int closes = 0;
  std::string who_hex = "-";
  int challenges = 0;         // OBX_PASSWORD_EVT heard
  std::string auth_status = "-";  // of the last OBX_AuthResponse
  std::string sess_info = "-";
  int resume_nssn = -1;
  long long resume_offset = -1;
  long long lost_timeout = -1;
};
ClientResults g_cl;
struct ClientAuth {
  std::string password, userid;
  bool challenge = false;
  int answers = 1;
};
ClientAuth g_cl_auth;  // stack side

// Stack side.
tOBX_HANDLE g_handle = 0;
Step g_step;
std::map<std::string, Bytes> g_put_objs;
Bytes g_obj;
size_t g_off = 0;
int g_events = 0;  // answers heard in this step
Bytes g_got;
int g_get_packets = 0;  // Get answers of this step
std::string g_params;    // the first Application Parameters header of this step's answers (hex)
int g_param_packets = 0;  // answers of this step that carried one
bool g_get_whole = false;  // the last Get's final answer came

std::string ReadWhole(const std::string& path) {
  std::string out;
  if (std::FILE* f = os::OpenFile(path, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = os::OpenFile(path, "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

std::string Unhex(const std::string& text) {
  if (text.rfind("hex=", 0) != 0) return text;
  const Bytes b = obextest::FromHex(text.substr(4));
  return std::string(b.begin(), b.end());
}
// Reliable sessions: the stored session information, its sequence number, and the Put's progress.
UINT8 g_sess_info[OBX_SESSION_INFO_SIZE] = {};
bool g_have_sess = false;
UINT8 g_sess_ssn = 0;
UINT8 g_last_rsp_ssn = 0;   // the sequence number of the last Put answer from the air
size_t g_acked = 0;         // the Put's bytes the server answered
size_t g_parts = 0;         // Put packets answered in this step
UINT32 g_resume_offset = 0;
UINT8 g_resume_ssn = 0;

std::vector<Step> ParseSteps(const std::string& text) {
  std::vector<Step> steps;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';')) {
    std::vector<std::string> f;
    std::stringstream fs(item);
    std::string part;
    while (std::getline(fs, part, ':')) f.push_back(part);
    if (f.empty()) continue;
    Step s;
    const std::string& k = f[0];
    if (k == "connect") s.kind = Kind::kConnect;
    else if (k == "put") s.kind = Kind::kPut;
    else if (k == "get") s.kind = Kind::kGet;
    else if (k == "setpath") s.kind = Kind::kSetPath;
    else if (k == "action") s.kind = Kind::kAction;
    else if (k == "abort-put") s.kind = Kind::kAbortPut;
    else if (k == "abort-get") s.kind = Kind::kAbortGet;
    else if (k == "get-nonf") s.kind = Kind::kGetNonf;
    else if (k == "disconnect") s.kind = Kind::kDisconnect;
    else if (k == "wait-close") s.kind = Kind::kWaitClose;
    else if (k == "sleep" && f.size() > 1) {
      s.kind = Kind::kSleep;
      s.size = static_cast<size_t>(std::stoul(f[1]));
      steps.push_back(s);
      continue;
    }
    else if (k == "put-part") s.kind = Kind::kPutPart;
    else if (k == "suspend") s.kind = Kind::kSuspend;
    else if (k == "resume") s.kind = Kind::kResume;
    else if (k == "put-rest") s.kind = Kind::kPutRest;
    else if (k == "get-rest") s.kind = Kind::kGetRest;
    else if (k == "list") s.kind = Kind::kList;
    else if (k == "delete") s.kind = Kind::kDelete;
    else if (k == "copy") s.kind = Kind::kCopy;
    else if (k == "move") s.kind = Kind::kMove;
    else if (k == "perm") s.kind = Kind::kPerm;
    else if (k == "put-file") s.kind = Kind::kPutFile;
    else if (k == "pbap" || k == "pbap-abort") s.kind = Kind::kPbap;
    else if (k == "get-type") s.kind = Kind::kGetType;
    else continue;
    if (s.kind == Kind::kPbap) {
      s.abort = k == "pbap-abort";
      // pbap:TYPE:PARAMS_HEX[:NAME]; the name is the rest of the item (it may hold ':').
      static const std::map<std::string, std::string> kTypes = {
          {"pb", "x-bt/phonebook"}, {"list", "x-bt/vcard-listing"}, {"card", "x-bt/vcard"},
          {"folder", "x-obex/folder-listing"}};
      const std::string t = f.size() > 1 ? f[1] : "";
      s.type = kTypes.count(t) != 0 ? kTypes.at(t) : t;
      if (f.size() > 2) {
        const Bytes b = obextest::FromHex(f[2]);
        s.params.assign(b.begin(), b.end());
      }
      const size_t at = f.size() > 3 ? k.size() + f[1].size() + f[2].size() + 3 : std::string::npos;
      s.name = at != std::string::npos && at <= item.size() ? Unhex(item.substr(at)) : "";
      steps.push_back(s);
      continue;
    }
    if (s.kind >= Kind::kList) {
      // NAME[:DEST]; "hex=..." spells a name byte by byte (for ':' and ';').
      s.name = f.size() > 1 ? Unhex(f[1]) : "";
      s.dest = f.size() > 2 ? Unhex(f[2]) : "";
      steps.push_back(s);
      continue;
    }
    if (s.kind == Kind::kSetPath || s.kind == Kind::kAction || s.kind == Kind::kGetNonf) {
      s.value = f.size() > 1 ? static_cast<UINT8>(std::stoi(f[1])) : 0;
      if (f.size() > 2) s.name = item.substr(k.size() + f[1].size() + 2);  // "pattern:N" is one name
    } else if (s.kind == Kind::kGet || s.kind == Kind::kAbortGet || s.kind == Kind::kGetRest) {
      s.name = Unhex(item.substr(item.find(':') + 1));  // "pattern:N" is one name
    } else if (f.size() > 1) {
      s.name = Unhex(f[1]);
      if (f.size() > 2) s.size = static_cast<size_t>(std::stoul(f[2]));
      if (f.size() > 3) s.value = static_cast<UINT8>(std::stoi(f[3]));
    }
    steps.push_back(s);
  }
  return steps;
}

void StepDone(const std::string& result) {
  Signal([result] {
    if (g_cl.step_done) return;  // a close after the step's own answer
    g_cl.step_done = true;
    g_cl.step_result = result;
  });
}

std::string CodeText(UINT8 code) {
  char buf[3];
  snprintf(buf, sizeof(buf), "%02X", code);
  return buf;
}

void SendNextPut() {
  BOOLEAN final = FALSE;
  BT_HDR* p = BodyPacket(g_handle, g_off == 0 ? g_step.name : "", g_obj, &g_off, &final);
  const tOBX_STATUS s = OBX_PutReq(g_handle, final, p);
  if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
}

BT_HDR* NamePacket(const std::string& name) {
  BT_HDR* p = OBX_HdrInit(g_handle, OBX_MIN_MTU);
  if (p != nullptr && !name.empty()) OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(name.c_str()));
  return p;
}

void KeepSession(const tOBX_SESS_EVT& sess) {
  if (sess.p_sess_info == nullptr) return;
  std::memcpy(g_sess_info, sess.p_sess_info, OBX_SESSION_INFO_SIZE);
  g_have_sess = true;
  g_sess_ssn = sess.ssn;
  const std::string hex = obextest::Hex(Bytes(g_sess_info, g_sess_info + 4));
  Signal([hex] { g_cl.sess_info = hex; });
}

void OnClient(tOBX_HANDLE, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  const bool from_air = p_pkt != nullptr;
  ++g_events;
  switch (event) {
    case OBX_SESSION_INFO_EVT: {
      KeepSession(param.sess);
      const long long timeout = param.sess.timeout;
      Signal([timeout] { g_cl.lost_timeout = timeout; });
      break;
    }
    case OBX_SESSION_RSP_EVT:
      if (param.sess.sess_op == OBX_SESS_OP_SUSPEND) {
        KeepSession(param.sess);
        StepDone(CodeText(rsp_code));
      } else if (param.sess.sess_op == OBX_SESS_OP_RESUME) {
        g_resume_offset = param.sess.obj_offset;
        g_resume_ssn = param.sess.ssn;
        const int nssn = param.sess.nssn;
        const long long off = param.sess.obj_offset;
        Signal([nssn, off] {
          g_cl.resume_nssn = nssn;
          g_cl.resume_offset = off;
        });
      } else if (param.sess.p_sess_info != nullptr) {
        KeepSession(param.sess);  // created and connected
      } else if (rsp_code != OBX_RSP_OK && g_step.kind == Kind::kResume) {
        StepDone(CodeText(rsp_code));
      }
      break;
    case OBX_CONNECT_RSP_EVT: {
      UINT8* p_who = nullptr;
      UINT16 who_len = 0;
      if (from_air && OBX_ReadWhoHdr(p_pkt, &p_who, &who_len)) {
        const std::string hex = obextest::Hex(Bytes(p_who, p_who + who_len));
        Signal([hex] { g_cl.who_hex = hex; });
      }
      if (rsp_code == OBX_RSP_OK) Signal([] { g_cl.connected = true; });
      StepDone(CodeText(rsp_code));
      break;
    }
    case OBX_PUT_RSP_EVT:
      Signal([from_air] { ++(from_air ? g_cl.put_rsp_air : g_cl.put_rsp_local); });
      if (from_air) g_last_rsp_ssn = param.ssn;
      g_acked = g_off;
      ++g_parts;
      if (rsp_code == OBX_RSP_CONTINUE && g_step.kind == Kind::kPutPart && g_parts >= g_step.value) {
        StepDone(CodeText(rsp_code));  // stops here: the rest goes after a suspend or a drop
      } else if (rsp_code == OBX_RSP_CONTINUE && g_step.kind == Kind::kAbortPut && g_events >= 2) {
        const tOBX_STATUS s = OBX_AbortReq(g_handle, nullptr);
        if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
      } else if (rsp_code == OBX_RSP_CONTINUE) {
        SendNextPut();
      } else {
        StepDone(CodeText(rsp_code));
      }
      break;
    case OBX_GET_RSP_EVT:
      AppendBody(p_pkt, &g_got);
      ++g_get_packets;
      if (rsp_code == OBX_RSP_OK) g_get_whole = true;
      if (from_air) {
        UINT8* p_params = nullptr;
        UINT16 params_len = 0;
        if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_params, &params_len, 0)) {
          ++g_param_packets;
          if (g_params.empty()) g_params = obextest::Hex(Bytes(p_params, p_params + params_len));
        }
      }
      if (rsp_code == OBX_RSP_CONTINUE && (g_step.kind == Kind::kAbortGet || g_step.abort)) {
        const tOBX_STATUS s = OBX_AbortReq(g_handle, nullptr);
        if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
      } else if (rsp_code == OBX_RSP_CONTINUE && g_step.kind == Kind::kGetNonf && g_events < g_step.value) {
        // The next part of a request sent in pieces: its Type header, the last one final.
        BT_HDR* p = OBX_HdrInit(g_handle, OBX_MIN_MTU);
        OBX_AddTypeHdr(p, "x-test/part");
        const tOBX_STATUS s = OBX_GetReq(g_handle, g_events + 1 == g_step.value, p);
        if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
      } else if (rsp_code == OBX_RSP_CONTINUE) {
        const tOBX_STATUS s = OBX_GetReq(g_handle, TRUE, nullptr);
        if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
      } else {
        StepDone(CodeText(rsp_code));
      }
      break;
    case OBX_SETPATH_RSP_EVT:
    case OBX_ACTION_RSP_EVT:
    case OBX_ABORT_RSP_EVT:
    case OBX_DISCONNECT_RSP_EVT:
      StepDone(CodeText(rsp_code));
      break;
    case OBX_PASSWORD_EVT: {
      Signal([] { ++g_cl.challenges; });
      if (g_cl_auth.answers-- <= 0) {
        StepDone(CodeText(rsp_code));
        break;
      }
      const ClientAuth& a = g_cl_auth;
      const tOBX_STATUS s = OBX_AuthResponse(
          g_handle, reinterpret_cast<const UINT8*>(a.password.data()), static_cast<UINT8>(a.password.size()),
          reinterpret_cast<const UINT8*>(a.userid.data()), static_cast<UINT8>(a.userid.size()), a.challenge);
      Signal([s] { g_cl.auth_status = std::to_string(s); });
      if (s != OBX_SUCCESS) StepDone("auth:" + std::to_string(s));
      break;
    }
    case OBX_CLOSE_IND_EVT:
      g_handle = 0;
      // One change, so that a script waiting for the close never starts its next step between the
      // close and the end of the step it ends.
      Signal([] {
        ++g_cl.closes;
        g_cl.connected = false;
        if (!g_cl.step_done) {
          g_cl.step_done = true;
          g_cl.step_result = "close";
        }
      });
      break;
    default:
      break;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// Stack side: the first request of the step; the callback sends the rest.
void StartStep(const BD_ADDR peer, node::Node& node) {
  g_events = 0;
  g_get_packets = 0;
  g_params.clear();
  g_param_packets = 0;
  // A resumed Get keeps what it got before the link went.
  if (g_step.kind != Kind::kResume && g_step.kind != Kind::kGetRest) {
    g_got.clear();
    g_get_whole = false;
  }
  g_parts = 0;
  tOBX_STATUS s = OBX_SUCCESS;
  const UINT32 nonce = static_cast<UINT32>(node.Number("nonce", 0));
  switch (g_step.kind) {
    case Kind::kPutPart:
      g_obj = Pattern(g_step.size, SeedOf(g_step.name));
      g_off = 0;
      g_acked = 0;
      g_put_objs[g_step.name] = g_obj;
      SendNextPut();
      return;
    case Kind::kSuspend:
      s = OBX_SessionReq(g_handle, OBX_SESS_OP_SUSPEND, 0);
      break;
    case Kind::kResume: {
      if (!g_have_sess) {
        StepDone("no-session");
        return;
      }
      UINT16 psm = node.Text("over", "rfcomm") == "l2cap" ? g_common.psm : 0;
      tOBX_HANDLE h = 0;
      s = OBX_AllocSession(g_sess_info, g_common.scn, &psm, OnClient, &h);
      if (s == OBX_SUCCESS) {
        g_handle = h;
        if (psm != 0) BTM_SetSecurityLevel(TRUE, "OBEX_PROFILE", kServiceId, BTM_SEC_NONE, psm, 0, 0);
        s = OBX_ResumeSession(peer, g_sess_ssn, static_cast<UINT32>(g_got.size()), g_handle);
      }
      break;
    }
    case Kind::kPutRest: {
      // Under SRM the server says how far it got; otherwise the unanswered packet goes again when
      // the server did not take it (its next number is the one the last answer carried).
      const tOBX_CL_CB* p_cb = obx_cl_get_cb(g_handle);
      if (p_cb != nullptr && (p_cb->srm & OBX_SRM_ENGAGE)) g_off = g_resume_offset;
      else if (g_resume_ssn == g_last_rsp_ssn) g_off = g_acked;
      if (g_off >= g_obj.size()) {
        StepDone("20");
        return;
      }
      g_step.name = g_off == 0 ? g_step.name : "";
      SendNextPut();
      return;
    }
    case Kind::kGetRest: {
      // The unanswered request goes again (unless the whole object came already).
      if (g_get_whole) {
        StepDone("20");
        return;
      }
      s = OBX_GetReq(g_handle, TRUE, nullptr);
      break;
    }
    case Kind::kConnect: {
      BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, OBX_MIN_MTU);
      const std::string t = node.Text("target", kTestTarget);
      if (t != "none") {
        const Bytes target = obextest::FromHex(t);
        OBX_AddTargetHdr(p, target.data(), static_cast<UINT16>(target.size()));
      }
      if (node.Number("challenge-connect", 0) != 0) {
        // The client's own Authenticate Challenge: a 16-byte nonce, no options.
        const UINT8 challenge[18] = {0x00, 16, '0', '1', '2', '3', '4', '5', '6', '7',
                                     '8',  '9', 'a', 'b', 'c', 'd', 'e', 'f'};
        OBX_AddByteStrHdr(p, OBX_HI_CHALLENGE, challenge, sizeof challenge);
      }
      const Bytes conn_params = obextest::FromHex(node.Text("connect-params", ""));
      if (!conn_params.empty())
        OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, conn_params.data(), static_cast<UINT16>(conn_params.size()));
      if (node.Text("over", "rfcomm") == "l2cap" || nonce != 0) {
        UINT16 psm = node.Text("over", "rfcomm") == "l2cap" ? g_common.psm : 0;
        s = OBX_AllocSession(nullptr, g_common.scn, &psm, OnClient, &g_handle);
        if (s == OBX_SUCCESS) {
          if (psm != 0) BTM_SetSecurityLevel(TRUE, "OBEX_PROFILE", kServiceId, BTM_SEC_NONE, psm, 0, 0);
          s = OBX_CreateSession(peer, g_common.mtu, node.Number("srm", 0) != 0, nonce, g_handle, p);
        }
      } else {
        s = OBX_ConnectReq(peer, g_common.scn, g_common.mtu, OnClient, &g_handle, p);
      }
      if (s != OBX_SUCCESS) GKI_freebuf(p);
      break;
    }
    case Kind::kPut:
    case Kind::kAbortPut:
      g_obj = Pattern(g_step.size, SeedOf(g_step.name));
      g_off = 0;
      if (g_step.kind == Kind::kPut) g_put_objs[g_step.name] = g_obj;
      SendNextPut();
      return;
    case Kind::kGet:
    case Kind::kAbortGet:
      s = OBX_GetReq(g_handle, TRUE, NamePacket(g_step.name));
      break;
    case Kind::kGetNonf: {
      BT_HDR* p = NamePacket(g_step.name.empty() ? "pattern:100" : g_step.name);
      s = OBX_GetReq(g_handle, g_step.value <= 1, p);
      break;
    }
    case Kind::kSetPath:
      s = OBX_SetPathReq(g_handle, g_step.value, g_step.name.empty() ? nullptr : NamePacket(g_step.name));
      break;
    case Kind::kAction: {
      BT_HDR* p = NamePacket("obj");
      if (g_step.value == OBX_ACT_PERMISSION) OBX_AddPermissionHdr(p, 0x07, 0x05, 0x01);
      else OBX_AddUtf8DestNameHdr(p, reinterpret_cast<const UINT8*>("copy-of-obj"));
      s = OBX_ActionReq(g_handle, g_step.value, p);
      break;
    }
    case Kind::kDisconnect:
      s = OBX_DisconnectReq(g_handle, nullptr);
      break;
    case Kind::kWaitClose:
      if (g_handle == 0) StepDone("close");  // already closed
      return;
    case Kind::kPbap: {
      BT_HDR* p = NamePacket(g_step.name);
      if (!g_step.type.empty() && g_step.type != "none") OBX_AddTypeHdr(p, g_step.type.c_str());
      if (!g_step.params.empty())
        OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, reinterpret_cast<const UINT8*>(g_step.params.data()),
                          static_cast<UINT16>(g_step.params.size()));
      s = OBX_GetReq(g_handle, TRUE, p);
      break;
    }
    case Kind::kList: {
      BT_HDR* p = NamePacket(g_step.name);
      OBX_AddTypeHdr(p, "x-obex/folder-listing");
      s = OBX_GetReq(g_handle, TRUE, p);
      break;
    }
    case Kind::kDelete:
      s = OBX_PutReq(g_handle, TRUE, NamePacket(g_step.name));
      break;
    case Kind::kCopy:
    case Kind::kMove:
    case Kind::kPerm: {
      BT_HDR* p = NamePacket(g_step.name);
      if (g_step.kind == Kind::kPerm) OBX_AddPermissionHdr(p, 0x07, 0x05, 0x01);
      else OBX_AddUtf8DestNameHdr(p, reinterpret_cast<const UINT8*>(g_step.dest.c_str()));
      s = OBX_ActionReq(g_handle,
                        g_step.kind == Kind::kCopy   ? OBX_ACT_COPY
                        : g_step.kind == Kind::kMove ? OBX_ACT_MOVE
                                                     : OBX_ACT_PERMISSION,
                        p);
      break;
    }
    case Kind::kGetType: {
      BT_HDR* p = NamePacket(g_step.dest == "empty" ? "" : g_step.dest);
      if (g_step.dest == "empty") OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(""));
      OBX_AddTypeHdr(p, g_step.name.c_str());
      s = OBX_GetReq(g_handle, TRUE, p);
      break;
    }
    case Kind::kPutFile: {
      const std::string bytes = ReadWhole(g_step.dest);
      g_obj.assign(bytes.begin(), bytes.end());
      g_off = 0;
      g_put_objs[g_step.name] = g_obj;
      SendNextPut();
      return;
    }
  }
  if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
}

int RunClient(node::Node& node) {
  ReadCommon(node);
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const std::vector<Step> steps = ParseSteps(node.Text("steps", "connect;disconnect"));
  const std::string save_dir = node.Text("save-dir", "");
  {
    GkiStackLock lock;
    RegisterSecurity(TRUE, g_common.psm);
    g_cl_auth.password = node.Text("password", "");
    g_cl_auth.userid = node.Text("userid", "");
    g_cl_auth.challenge = node.Number("challenge", 0) != 0;
    g_cl_auth.answers = static_cast<int>(node.Number("answers", 1));
    if (node.Has("sess-timeout")) obx_cb.sess_tout_val = static_cast<UINT32>(node.Number("sess-timeout", 0));
    const std::string bond = node.Text("link-key", "");
    if (!bond.empty()) {
      const Bytes key = obextest::FromHex(bond.substr(0, bond.find(':')));
      const UINT8 type = bond.find(':') != std::string::npos ? static_cast<UINT8>(std::stoi(bond.substr(bond.find(':') + 1))) : 0;
      const UINT32 trusted[2] = {0, 0};
      if (key.size() != LINK_KEY_LEN || !BTM_SecAddDevice(peer, nullptr, nullptr, nullptr, trusted, key.data(), type, BTM_IO_CAP_IO))
        return 2;
    }
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  for (size_t i = 0; i < steps.size(); ++i) {
    // A Connect after a Disconnect opens a new connection once the last one has closed.
    if ((steps[i].kind == Kind::kConnect || steps[i].kind == Kind::kResume) && i > 0)
      node.Wait([] { return !g_cl.connected; }, 30000);
    if (steps[i].kind == Kind::kSleep) {
      node.Sleep(static_cast<uint32_t>(steps[i].size));
      node.Put("step_" + std::to_string(i), "20");
      continue;
    }
    node.Signal([] { g_cl.step_done = false; });
    const uint64_t t0 = node.NowMs();
    const auto real0 = std::chrono::steady_clock::now();
    const uint64_t cpu0 = os::ProcessCpuMs();
    {
      GkiStackLock lock;
      g_step = steps[i];
      StartStep(peer, node);
    }
    std::string result = "hang";
    node.Wait(
        [&] {
          if (g_cl.step_done) result = g_cl.step_result;
          return g_cl.step_done;
        },
        steps[i].kind == Kind::kWaitClose ? 180000 : 90000);
    const std::string step = "step_" + std::to_string(i);
    node.Put(step, result);
    node.Put(step + "_ms", static_cast<long long>(node.NowMs() - t0));
    node.Put(step + "_real_us", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                          std::chrono::steady_clock::now() - real0)
                                                          .count()));
    node.Put(step + "_cpu_ms", static_cast<long long>(os::ProcessCpuMs() - cpu0));
    if (steps[i].kind == Kind::kConnect) {
      GkiStackLock lock;
      const tOBX_CL_CB* p_cb = obx_cl_get_cb(g_handle);
      node.Put("conn_id", p_cb != nullptr ? static_cast<long long>(p_cb->conn_id) : -1);
    }
    if (steps[i].kind == Kind::kList) {
      GkiStackLock lock;
      const std::string text(g_got.begin(), g_got.end());
      const auto count = [&text](const std::string& what) {
        long long n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
      };
      const std::string key = "list_" + std::to_string(i);
      node.Put(key + "_files", count("<file "));
      node.Put(key + "_folders", count("<folder "));
      node.Put(key + "_parent", count("<parent-folder/>"));
      node.Put(key + "_closed", text.size() >= 17 && text.compare(text.size() - 17, 17, "</folder-listing>") == 0);
      node.Put(key + "_packets", g_get_packets);
      if (!save_dir.empty()) WriteWhole(save_dir + "/" + key + ".xml", text);
    }
    if (steps[i].kind == Kind::kPbap) {
      GkiStackLock lock;
      const std::string key = "pbap_" + std::to_string(i);
      node.Put(key + "_params", g_params.empty() ? "-" : g_params);
      node.Put(key + "_param_packets", g_param_packets);
      node.Put(key + "_bytes", static_cast<long long>(g_got.size()));
      node.Put(key + "_packets", g_get_packets);
      if (!save_dir.empty()) WriteWhole(save_dir + "/" + key + ".bin", std::string(g_got.begin(), g_got.end()));
    }
    if ((steps[i].kind == Kind::kGet || steps[i].kind == Kind::kGetType) && !save_dir.empty()) {
      GkiStackLock lock;
      WriteWhole(save_dir + "/get_" + std::to_string(i) + ".bin", std::string(g_got.begin(), g_got.end()));
    }
    if (steps[i].kind == Kind::kGet || steps[i].kind == Kind::kAbortGet || steps[i].kind == Kind::kGetRest) {
      GkiStackLock lock;
      node.Put("get_" + std::to_string(i) + "_bytes", static_cast<long long>(g_got.size()));
      const auto it = g_put_objs.find(steps[i].name);
      const bool same = it != g_put_objs.end() ? it->second == g_got
                                                : steps[i].name.rfind("pattern:", 0) == 0 &&
                                                      g_got == Pattern(std::stoul(steps[i].name.substr(8)));
      node.Put("get_" + std::to_string(i) + "_same", same ? 1 : 0);
    }
    // A step the link's loss ended goes on when a resume follows (after any sleeps).
    size_t next = i + 1;
    while (next < steps.size() && steps[next].kind == Kind::kSleep) ++next;
    const bool resumes = next < steps.size() && steps[next].kind == Kind::kResume;
    if (result == "hang" || (result == "close" && !resumes)) break;
  }
  // The transport closes after a Disconnect (or the server's close).
  node.Wait([] { return g_cl.closes > 0 && !g_cl.connected; }, 30000);
  {
    // A run that stopped at a step that got no answer leaves nothing open behind it.
    GkiStackLock lock;
    if (tOBX_CL_CB* p_cb = obx_cl_get_cb(g_handle)) {
      if (p_cb->ll_cb.id != 0 && p_cb->ll_cb.p_close_fn != nullptr) p_cb->ll_cb.p_close_fn(p_cb->ll_cb.id);
      obx_cl_free_cb(p_cb);
      g_handle = 0;
    }
  }
  ClientResults st;
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  node.Put("put_rsp_air", st.put_rsp_air);
  node.Put("put_rsp_local", st.put_rsp_local);
  node.Put("closes", st.closes);
  node.Put("who_hex", st.who_hex);
  node.Put("challenges", st.challenges);
  node.Put("auth_status", st.auth_status);
  node.Put("sess_info", st.sess_info);
  node.Put("resume_nssn", st.resume_nssn);
  node.Put("resume_offset", st.resume_offset);
  node.Put("lost_timeout", st.lost_timeout);
  node.Wait([&] { return node.links().downs > 0; }, 60000);
  GkiStackLock lock;
  g_put_objs.clear();
  g_obj.clear();
  g_got.clear();
  g_have_sess = false;
  return 0;
}

const node::Role kServer("obex-server", RunServer,
                         "test profile OBEX server; --over rfcomm|l2cap|both --sessions --target --srm --get-nonf "
                         "--setpath-code --action-code --stop-at-ms --expect-closes");
const node::Role kClient("obex-client", RunClient,
                         "test profile OBEX client to --peer; --over rfcomm|l2cap --srm --target --steps");

}  // namespace
