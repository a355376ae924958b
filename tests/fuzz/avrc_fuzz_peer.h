// AVRCP as the BTA AV fuzz targets (source and sink) play it below the module: every call keeps
// nothing, reads what it is given and hands out handles in turn; a record search waits for the
// input to end it. Also the messages a connected peer sends, as AVRCP hands them up, and the
// helpers every such target uses (the BTA mailbox drained, the GKI buffers counted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

namespace avrcfuzz {

inline const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct Peer {
  UINT8 handles = 1;  // handles handed out cycle through this many
  UINT8 next_handle = 0;
  tAVRC_FIND_CBACK* p_find_cb = nullptr;
  volatile UINT32 sum = 0;
};
inline Peer& peer() {
  static Peer p;
  return p;
}

// The application (and AVRCP) reads every byte it is given.
inline void Touch(const UINT8* p, size_t len) {
  for (size_t i = 0; p != nullptr && i < len; ++i) peer().sum += p[i];
}

inline UINT16 Open(UINT8* p_handle, const tAVRC_CONN_CB*, const BD_ADDR) {
  *p_handle = static_cast<UINT8>(peer().next_handle++ % peer().handles);
  return AVRC_SUCCESS;
}
inline UINT16 Close(UINT8) { return AVRC_SUCCESS; }
inline UINT16 OpenBrowse(UINT8, UINT8) { return AVRC_SUCCESS; }
inline UINT16 MsgReq(UINT8, UINT8, UINT8, BT_HDR* p_pkt) {
  Touch(reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset, p_pkt->len);
  GKI_freebuf(p_pkt);
  return AVRC_SUCCESS;
}
inline UINT16 Pass(UINT8, UINT8, tAVRC_MSG_PASS* p_msg) {
  Touch(p_msg->p_pass_data, p_msg->pass_len);
  return AVRC_SUCCESS;
}
inline UINT16 Vendor(UINT8, UINT8, tAVRC_MSG_VENDOR* p_msg) {
  Touch(p_msg->p_vendor_data, p_msg->vendor_len);
  return AVRC_SUCCESS;
}
inline UINT16 FindService(UINT16, const BD_ADDR, const tAVRC_SDP_DB_PARAMS* p_params, tAVRC_FIND_CBACK* p_cb) {
  SDP_InitDiscoveryDb(p_params->p_db, p_params->db_len, 0, nullptr, 0, nullptr);
  peer().p_find_cb = p_cb;
  return AVRC_SUCCESS;
}

// A fresh peer handing out `handles` handles, its calls in bta_av_lower (the rest real).
inline void Install(UINT8 handles) {
  peer().handles = handles;
  peer().next_handle = 0;
  peer().p_find_cb = nullptr;
  bta_av_lower_reset();
  bta_av_lower.AVRC_Open = Open;
  bta_av_lower.AVRC_Close = Close;
  bta_av_lower.AVRC_OpenBrowse = OpenBrowse;
  bta_av_lower.AVRC_MsgReq = MsgReq;
  bta_av_lower.AVRC_PassRsp = Pass;
  bta_av_lower.AVRC_PassCmd = Pass;
  bta_av_lower.AVRC_VendorRsp = Vendor;
  bta_av_lower.AVRC_VendorCmd = Vendor;
  bta_av_lower.AVRC_FindService = FindService;
}

// The record search, when one runs, ends (failed or with an empty database).
inline void EndSearch(BOOLEAN failed) {
  if (peer().p_find_cb == nullptr) return;
  tAVRC_FIND_CBACK* p_cb = peer().p_find_cb;
  peer().p_find_cb = nullptr;
  p_cb(failed ? SDP_CONN_FAILED : SDP_SUCCESS);
}

inline void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

inline UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

inline BT_HDR* Packet(const uint8_t* d, size_t len, UINT16 offset) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + len)));
  if (p == nullptr) return nullptr;
  *p = BT_HDR{0, static_cast<UINT16>(len), offset, 0};
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + offset, d, len);
  return p;
}

// A message as AVRCP hands it to the module's callback; the operand bytes live only during the
// call. `arg`: ctype in the low nibble, bit 4 the unit subunit, bits 5-6 the company.
inline void Deliver(void (*p_cback)(UINT8, UINT8, UINT8, tAVRC_MSG*), UINT8 handle, UINT8 label, UINT8 opcode,
                    UINT8 arg, const uint8_t* d, size_t len) {
  std::vector<UINT8> operands(d, d + len);
  tAVRC_MSG msg{};
  msg.hdr.ctype = arg & 0x0F;
  msg.hdr.subunit_type = (arg & 0x10) ? AVRC_SUB_UNIT : AVRC_SUB_PANEL;
  msg.hdr.opcode = opcode;
  if (opcode == AVRC_OP_PASS_THRU) {
    msg.pass.op_id = len > 0 ? operands[0] & AVRC_PASS_OP_ID_MASK : AVRC_ID_VENDOR;
    msg.pass.state = len > 0 ? operands[0] >> 7 : 0;
    msg.pass.pass_len = static_cast<UINT8>(len > 1 ? len - 1 : 0);
    msg.pass.p_pass_data = len > 1 ? operands.data() + 1 : nullptr;
  } else if (opcode == AVRC_OP_VENDOR) {
    static const UINT32 kCompanies[] = {AVRC_CO_METADATA, 0x00D02E, 0x000000, 0xFFFFFF};
    msg.vendor.company_id = kCompanies[(arg >> 5) & 3];
    msg.vendor.p_vendor_data = len != 0 ? operands.data() : nullptr;
    msg.vendor.vendor_len = static_cast<UINT16>(len);
  } else if (opcode == AVRC_OP_BROWSE) {
    msg.browse.hdr.ctype = arg & 0x02;
    msg.browse.p_browse_pkt = Packet(d, len, 0);
    if (msg.browse.p_browse_pkt == nullptr) return;
    msg.browse.p_browse_data = reinterpret_cast<UINT8*>(msg.browse.p_browse_pkt + 1);
    msg.browse.browse_len = static_cast<UINT16>(len);
  }
  p_cback(handle, label, opcode, &msg);
  // What AVRCP still holds it frees, as it does after the callback.
  if (opcode == AVRC_OP_BROWSE && msg.browse.p_browse_pkt != nullptr) GKI_freebuf(msg.browse.p_browse_pkt);
  if (!operands.empty()) std::memset(operands.data(), 0xEE, operands.size());
}

}  // namespace avrcfuzz
