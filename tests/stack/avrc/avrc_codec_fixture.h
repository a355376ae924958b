// Shared fixture of the AVRCP codec tests: GKI up for each test with every pool empty at its end
// (a failed build must free what it took), and message records over byte vectors as the
// connection layer hands them to the parsers.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gki/gki.h"
#include "stack/avrc/avrc_defs.h"
#include "tests/support/bytes.h"

namespace avrctest {

using testsupport::Bytes;
using testsupport::Hex;

class AvrcCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    avrc_set_browse_mtu_cback(nullptr);
  }
  void TearDown() override {
    avrc_set_browse_mtu_cback(nullptr);
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) EXPECT_EQ(GKI_poolinuse(pool), 0) << "pool " << int(pool);
    GKI_shutdown();
  }
};

// The packet's data from its offset.
inline Bytes PktBytes(const BT_HDR* p) {
  const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
  return Bytes(d, d + p->len);
}

// A received message record over bytes kept alive by the holder.
struct Msg {
  Bytes data;
  tAVRC_MSG msg{};
  // Metadata: the bytes after the company id (PDU id, packet type, length, parameters).
  static Msg Vendor(UINT8 ctype, Bytes b) {
    Msg m;
    m.data = std::move(b);
    m.msg.vendor.hdr.ctype = ctype;
    m.msg.vendor.hdr.opcode = AVRC_OP_VENDOR;
    m.msg.vendor.company_id = AVRC_CO_METADATA;
    m.msg.vendor.p_vendor_data = m.data.empty() ? nullptr : m.data.data();
    m.msg.vendor.vendor_len = static_cast<UINT16>(m.data.size());
    return m;
  }
  // Browsing: PDU id, length, parameters.
  static Msg Browse(UINT8 cr, Bytes b) {
    Msg m;
    m.data = std::move(b);
    m.msg.browse.hdr.ctype = cr;
    m.msg.browse.hdr.opcode = AVRC_OP_BROWSE;
    m.msg.browse.p_browse_data = m.data.empty() ? nullptr : m.data.data();
    m.msg.browse.browse_len = static_cast<UINT16>(m.data.size());
    return m;
  }
  static Msg Pass(UINT8 ctype, UINT8 op_id, Bytes b) {
    Msg m;
    m.data = std::move(b);
    m.msg.pass.hdr.ctype = ctype;
    m.msg.pass.hdr.opcode = AVRC_OP_PASS_THRU;
    m.msg.pass.op_id = op_id;
    m.msg.pass.p_pass_data = m.data.empty() ? nullptr : m.data.data();
    m.msg.pass.pass_len = static_cast<UINT8>(m.data.size());
    return m;
  }
  // The record AVRC_MsgReq's peer would see for a built packet: metadata and browsing alike.
  // The record, its data reference pointing at this holder's bytes (a copied holder has its own).
  tAVRC_MSG* rec() {
    UINT8* d = data.empty() ? nullptr : data.data();
    if (msg.hdr.opcode == AVRC_OP_BROWSE) msg.browse.p_browse_data = d;
    else if (msg.hdr.opcode == AVRC_OP_PASS_THRU) msg.pass.p_pass_data = d;
    else if (msg.hdr.opcode == AVRC_OP_VENDOR) msg.vendor.p_vendor_data = d;
    return &msg;
  }
  static Msg FromPacket(UINT8 ctype, const BT_HDR* p) {
    return p->event == AVRC_OP_BROWSE ? Browse(ctype, PktBytes(p)) : Vendor(ctype, PktBytes(p));
  }
};

// Byte helpers for big-endian fields.
inline Bytes Be16(UINT16 v) { return {static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)}; }
inline Bytes Be32(UINT32 v) {
  return {static_cast<UINT8>(v >> 24), static_cast<UINT8>(v >> 16), static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)};
}
// A metadata PDU: id, packet type 0, parameter length, parameters.
inline Bytes Meta(UINT8 pdu, const Bytes& params) {
  return testsupport::Cat({{pdu, 0}, Be16(static_cast<UINT16>(params.size())), params});
}
// A browsing PDU: id, parameter length, parameters.
inline Bytes Brw(UINT8 pdu, const Bytes& params) {
  return testsupport::Cat({{pdu}, Be16(static_cast<UINT16>(params.size())), params});
}

}  // namespace avrctest
