// The tables every imaging role shares: operation ranges and which role takes which operation,
// the services' Targets on the wire, the message events of the BTU task, and image handles.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "stack/bip/bip_api.h"
#include "stack/btu/btu.h"

namespace {

// A role's entry of 0 means that it does not take the operation. Event numbers are local to a
// role: 8 stands for three different put operations on the initiator but for GET_CAPS on the
// responder, so a number says nothing without its handle.
TEST(BipCore, OperationRangesAndRoles) {
  // b_op outside 1-9 and 128-134 is no operation.
  for (UINT8 b_op : {0, 10, 127, 135, 136, 255}) EXPECT_EQ(bip_op_info(b_op), nullptr) << int(b_op);
  struct Row {
    UINT8 b_op;
    const char* type;
    UINT32 function;
    UINT8 initiator, ref_service, ref_conn, responder;
  };
  // The rows where roles differ, and the Types that two operations share.
  const Row rows[] = {
      {BIP_OP_GET_CAPS, "x-bt/img-capabilities", 0x00001, 10, 8, 10, 8},
      {BIP_OP_GET_PARTIAL, "x-bt/img-partial", 0x01000, 0, 14, 16, 0},
      {BIP_OP_GET_MONITOR, "x-bt/img-monitoring", 0x04000, 16, 0, 0, 16},
      {BIP_OP_GET_STATUS, "x-bt/img-status", 0x10000, 17, 0, 0, 17},
      {BIP_OP_PUT_IMAGE, "x-bt/img-img", 0x00002, 8, 18, 8, 18},
      {BIP_OP_DELETE_IMAGE, "x-bt/img-img", 0x00400, 8, 15, 8, 15},
      {BIP_OP_START_ARCHIVE, "x-bt/img-archive", 0x02000, 8, 23, 8, 23},
  };
  for (const Row& r : rows) {
    const tBIP_OP_INFO* p = bip_op_info(r.b_op);
    // Fatal on purpose, since the next lines read through the pointer.
    ASSERT_NE(p, nullptr) << int(r.b_op);
    EXPECT_STREQ(p->p_type, r.type);
    EXPECT_EQ(p->function, r.function);
    EXPECT_EQ(bip_op_event(BIP_HANDLE_INITIATOR, r.b_op), r.initiator) << int(r.b_op);
    EXPECT_EQ(bip_op_event(BIP_HANDLE_REF_SERVICE, r.b_op), r.ref_service) << int(r.b_op);
    EXPECT_EQ(bip_op_event(BIP_HANDLE_REF_CONN, r.b_op), r.ref_conn) << int(r.b_op);
    EXPECT_EQ(bip_op_event(BIP_HANDLE_RESPONDER, r.b_op), r.responder) << int(r.b_op);
  }
  // Role handles run from 4 to 7, so 3 and 8 probe just outside both ends.
  EXPECT_EQ(bip_op_event(3, BIP_OP_GET_CAPS), 0);
  EXPECT_EQ(bip_op_event(8, BIP_OP_GET_CAPS), 0);
  // Every function bit belongs to one operation.
  UINT32 seen = 0;
  // The counter is an int because a UINT8 would wrap from 255 to 0 and the loop would never end.
  for (int b_op = 0; b_op < 256; ++b_op) {
    if (const tBIP_OP_INFO* p = bip_op_info(static_cast<UINT8>(b_op))) {
      EXPECT_EQ(seen & p->function, 0u) << b_op;
      seen |= p->function;
    }
  }
  // Bits 0 to 14 and bit 16, with bit 15 unused: 16 bits for the 16 operations 1-9 and 128-134. A
  // new operation with its own bit changes this sum.
  EXPECT_EQ(seen, 0x17FFFu);
}

TEST(BipCore, ServiceTargetsOnTheWire) {
  // The image-push Target as it goes in the Connect request.
  const UINT8 push[16] = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                          0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
  EXPECT_EQ(bip_svc_by_target(push, 16), BIP_SVC_IMAGE_PUSH);
  EXPECT_EQ(bip_svc_by_target(push, 15), 0);
  UINT8 other[16];
  std::memcpy(other, push, 16);
  // Only the last byte differs, so a lookup that compared fewer than 16 bytes would still match
  // here.
  other[15] ^= 1;
  EXPECT_EQ(bip_svc_by_target(other, 16), 0);
  EXPECT_EQ(bip_svc_by_target(nullptr, 16), 0);
  for (UINT8 i = 1; i <= BIP_NUM_SERVICES; ++i) {
    const tBIP_SVC_INFO* p = bip_svc_info(i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bip_svc_by_target(p->target, 16), i);
    // Bit 0 is the GET_CAPS function.
    EXPECT_EQ(p->functions & 0x00001, i == BIP_SVC_REF_OBJECTS ? 0u : 1u) << int(i);
  }
  EXPECT_EQ(bip_svc_info(0), nullptr);
  EXPECT_EQ(bip_svc_info(9), nullptr);
  // Referenced objects serve only partial images; the feature bits choose one service each.
  EXPECT_EQ(bip_svc_info(BIP_SVC_REF_OBJECTS)->functions, 0x1000u);
  EXPECT_EQ(bip_svc_info(BIP_SVC_ARCH_OBJECTS)->functions, 0x7E1u);
  // Four feature bits lead to this one service, so the field is a mask to test against, not a
  // single value to compare.
  EXPECT_EQ(bip_svc_info(BIP_SVC_IMAGE_PUSH)->features, 0x000F);
  EXPECT_EQ(bip_svc_info(BIP_SVC_REMOTE_DISPLAY)->features, 0x0100);
}

// An event is 0x6300 plus 0x40 for each handle above 4, plus the command. For REF_CONN (6) and
// API_GET (12) that is 0x6300 + 0x80 + 0x0C = 0x638C.
TEST(BipCore, MessageEvents) {
  EXPECT_EQ(bip_msg_event(BIP_HANDLE_INITIATOR, BIP_CMD_API_START), 0x6309);
  EXPECT_EQ(bip_msg_event(BIP_HANDLE_REF_SERVICE, BIP_CMD_API_STOP), 0x634A);
  EXPECT_EQ(bip_msg_event(BIP_HANDLE_REF_CONN, BIP_CMD_API_GET), 0x638C);
  EXPECT_EQ(bip_msg_event(BIP_HANDLE_RESPONDER, BIP_CMD_SDP_RESULT), 0x63D0);
  for (UINT8 handle = BIP_HANDLE_INITIATOR; handle <= BIP_HANDLE_RESPONDER; ++handle) {
    for (UINT8 cmd = BIP_CMD_CI_OPEN; cmd <= BIP_CMD_SDP_RESULT; ++cmd) {
      UINT8 h = 0, c = 0;
      ASSERT_TRUE(bip_msg_split(bip_msg_event(handle, cmd), &h, &c));
      EXPECT_EQ(h, handle);
      EXPECT_EQ(c, cmd);
    }
  }
  // The high byte is 0x62 instead of 0x63, so the split must refuse the event, here with no
  // outputs to write to.
  EXPECT_FALSE(bip_msg_split(0x6209, nullptr, nullptr));
  EXPECT_STREQ(bip_cmd_name(BIP_CMD_SDP_RESULT), "SDP_RESULT");
  EXPECT_STREQ(bip_cmd_name(17), "");
  EXPECT_STREQ(bip_cmd_name(31), "");
}

TEST(BipCore, ImageHandlesThatMayBecomeFileNames) {
  struct Row {
    // A std::string carries its own length, so rows can hold NUL bytes that a plain C string would
    // be cut at.
    std::string text;
    bool ok;
  };
  // A handle is exactly seven digits, optionally followed by one NUL. The literal with the inner
  // NUL is split in two because "\0101" would be read as the octal escape \010 followed by 1.
  const Row rows[] = {
      {"1000001", true},
      {std::string("1000001\0", 8), true},
      {"100000", false},
      {"10000011", false},
      {"10000a1", false},
      {"../../x", false},
      {std::string("100\0" "101", 7), false},
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(bool(bip_valid_img_handle(r.text.data(), r.text.size())), r.ok) << r.text;
  // The length is valid, so only the pointer check can refuse this call.
  EXPECT_FALSE(bip_valid_img_handle(nullptr, 7));
}

}  // namespace
