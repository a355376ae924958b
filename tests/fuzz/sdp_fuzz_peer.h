// The peer side shared by the SDP fuzz targets: a stack with every layer but device control on one
// connected link, the peer's L2CAP played from here (it opens or accepts the SDP channel), and
// what the stack sent kept so that a target can answer it. Input chunks are [control][length][bytes].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"
#include "tests/fuzz/fuzz_stack.h"

namespace sdp_fuzz {

constexpr UINT16 kHandle = 0x0042;
constexpr UINT16 kPeerCid = 0x0070;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Signalling commands and SDP PDUs the stack sent, by kind.
struct Sent {
  std::vector<std::vector<UINT8>> sig;  // code, id, length, data
  std::vector<UINT8> last_sdp;          // the last SDP PDU on the channel
};
inline Sent& TheSent() {
  static Sent sent;
  return sent;
}

inline void Capture(BT_HDR* p_buf, UINT16 event) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  if (event == BT_EVT_TO_LM_HCI_ACL && p_buf->len >= 8) {
    const UINT16 cid = static_cast<UINT16>(p[6] | (p[7] << 8));
    if (cid == 1) {
      for (size_t at = 8; at + 4 <= p_buf->len;) {
        const size_t len = static_cast<size_t>(p[at + 2] | (p[at + 3] << 8));
        if (at + 4 + len > p_buf->len) break;
        TheSent().sig.emplace_back(p + at, p + at + 4 + len);
        at += 4 + len;
      }
    } else {
      TheSent().last_sdp.assign(p + 8, p + p_buf->len);
    }
  }
  GKI_freebuf(p_buf);
}

inline UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

inline void Put16(std::vector<UINT8>& b, UINT16 v) {
  b.push_back(static_cast<UINT8>(v));
  b.push_back(static_cast<UINT8>(v >> 8));
}

// One complete ACL packet from the peer on `cid`.
inline void PeerL2cap(UINT16 cid, const UINT8* payload, size_t len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len + 8)));
  if (p_buf == nullptr) return;
  p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  p_buf->len = static_cast<UINT16>(len + 8);
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
  p[0] = static_cast<UINT8>(kHandle);
  p[1] = static_cast<UINT8>((kHandle >> 8) | 0x20);
  p[2] = static_cast<UINT8>(len + 4);
  p[3] = static_cast<UINT8>((len + 4) >> 8);
  p[4] = static_cast<UINT8>(len);
  p[5] = static_cast<UINT8>(len >> 8);
  p[6] = static_cast<UINT8>(cid);
  p[7] = static_cast<UINT8>(cid >> 8);
  if (len != 0) std::memcpy(p + 8, payload, len);
  l2c_rcv_acl_packet(p_buf);
}

inline void PeerSig(UINT8 code, UINT8 id, const std::vector<UINT8>& data) {
  std::vector<UINT8> cmd{code, id};
  Put16(cmd, static_cast<UINT16>(data.size()));
  cmd.insert(cmd.end(), data.begin(), data.end());
  PeerL2cap(1, cmd.data(), cmd.size());
}

// A fresh stack with the link up. Returns the GKI buffers in use before it took any.
inline UINT32 StartStack() {
  FuzzStackUp(Capture, CORVANE_WITHOUT_DEVCTL);
  l2c_init();
  sdp_init();
  L2CA_SetTraceLevel(0);
  SDP_SetTraceLevel(0);
  TheSent() = Sent{};
  const UINT32 baseline = BuffersInUse();
  l2c_link_hci_conn_req(kPeer);
  l2c_link_hci_conn_comp(0, kHandle, kPeer);
  // Channels wait for the answer to L2CAP's extended-features request.
  for (const auto& s : std::vector<std::vector<UINT8>>(TheSent().sig))
    if (s[0] == 0x0A) PeerSig(0x0B, s[1], {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  return baseline;
}

// Configures the channel from the peer's side (its MTU) and accepts our configuration.
inline void PeerConfigures(UINT16 lcid, UINT16 mtu) {
  std::vector<UINT8> req;
  Put16(req, lcid);
  Put16(req, 0);
  req.insert(req.end(), {0x01, 0x02, static_cast<UINT8>(mtu), static_cast<UINT8>(mtu >> 8)});
  PeerSig(0x04, 0x31, req);
  for (const auto& s : std::vector<std::vector<UINT8>>(TheSent().sig)) {
    if (s[0] != 0x04) continue;
    std::vector<UINT8> rsp;
    Put16(rsp, lcid);
    Put16(rsp, 0);
    Put16(rsp, 0);
    PeerSig(0x05, s[1], rsp);
  }
}

// The peer re-configures the open channel with a new MTU and accepts the configuration we send
// back.
inline void PeerReconfigures(UINT16 lcid, UINT16 mtu) {
  const size_t seen = TheSent().sig.size();
  std::vector<UINT8> req;
  Put16(req, lcid);
  Put16(req, 0);
  req.insert(req.end(), {0x01, 0x02, static_cast<UINT8>(mtu), static_cast<UINT8>(mtu >> 8)});
  PeerSig(0x04, 0x32, req);
  const std::vector<std::vector<UINT8>> sent(TheSent().sig.begin() + static_cast<long>(seen), TheSent().sig.end());
  for (const auto& s : sent) {
    if (s[0] != 0x04) continue;
    std::vector<UINT8> rsp;
    Put16(rsp, lcid);
    Put16(rsp, 0);
    Put16(rsp, 0);
    PeerSig(0x05, s[1], rsp);
  }
}

// The peer opens the SDP channel; our channel ID.
inline UINT16 PeerOpens(UINT16 mtu) {
  std::vector<UINT8> req;
  Put16(req, SDP_PSM);
  Put16(req, kPeerCid);
  PeerSig(0x02, 0x21, req);
  UINT16 lcid = 0;
  for (const auto& s : TheSent().sig)
    if (s[0] == 0x03 && s.size() >= 6) lcid = static_cast<UINT16>(s[4] | (s[5] << 8));
  if (lcid != 0) PeerConfigures(lcid, mtu);
  return lcid;
}

// The peer accepts the channel our client asked for; our channel ID.
inline UINT16 PeerAccepts(UINT16 mtu) {
  UINT16 lcid = 0;
  UINT8 id = 0;
  for (const auto& s : TheSent().sig) {
    if (s[0] == 0x02 && s.size() >= 8) {
      lcid = static_cast<UINT16>(s[6] | (s[7] << 8));
      id = s[1];
    }
  }
  if (lcid == 0) return 0;
  std::vector<UINT8> rsp;
  Put16(rsp, kPeerCid);
  Put16(rsp, lcid);
  Put16(rsp, 0);
  Put16(rsp, 0);
  PeerSig(0x03, id, rsp);
  PeerConfigures(lcid, mtu);
  return lcid;
}

// The link goes; every buffer the stack took must be back.
inline void EndStack(UINT32 baseline) {
  l2c_link_hci_disc_comp(kHandle, 0x16);
  for (int i = 0; i < 35; ++i) btu_process_timer_evt();
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  // A write past a buffer's end shows when the buffer goes back to its pool.
  tGKI_EXCEPTION e;
  for (UINT16 i = 0; GKI_get_exception(i, &e); ++i)
    if (e.type == GKI_ERROR_BUF_CORRUPTED) std::abort();
}

}  // namespace sdp_fuzz
