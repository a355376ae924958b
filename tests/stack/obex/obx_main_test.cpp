// The layer's frame: handles and blocks, connection ids, the MTU used for sizing, the maps from
// lower-layer handles, opcode and response verification, the single-response-mode headers, the
// imaging parameter reader and the routes of the profile libraries.
#include <string>
#include <vector>

#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/obex/obx_int.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

using namespace obextest;

class ObxMainTest : public ObexGkiTest {};

// A client handle is 0x80 plus the one-based slot number, so slot 0 has 0x81 and slot 7 has 0x88.
// A ninth allocation finds no slot and returns null.
TEST_F(ObxMainTest, ClientHandlesCountFromTheNextIndexAndRunOutAfterEight) {
  std::vector<tOBX_CL_CB*> cbs;
  for (int i = 0; i < OBX_NUM_CLIENTS; ++i) {
    cbs.push_back(obx_cl_alloc_cb());
    ASSERT_NE(cbs.back(), nullptr);
    EXPECT_EQ(cbs.back()->ll_cb.handle, 0x81 + i);
    EXPECT_EQ(cbs.back()->conn_id, OBX_INVALID_CONN_ID);
  }
  EXPECT_EQ(obx_cl_alloc_cb(), nullptr);
  EXPECT_EQ(obx_cl_get_cb(0x83), cbs[2]);
  EXPECT_EQ(obx_cl_get_cb(0x89), nullptr);
  // 0x03 has the low bits of the third slot but lacks the 0x80 that marks a client, so it must not
  // resolve to cbs[2].
  EXPECT_EQ(obx_cl_get_cb(0x03), nullptr);
  obx_cl_free_cb(cbs[2]);
  EXPECT_EQ(obx_cl_get_cb(0x83), nullptr);
  // The search starts behind the last one taken and wraps.
  EXPECT_EQ(obx_cl_alloc_cb()->ll_cb.handle, 0x83);
  // Frees straight from the array, which also covers the slot that was given out a second time.
  for (int i = 0; i < OBX_NUM_CLIENTS; ++i) obx_cl_free_cb(&obx_cb.client[i]);
}

TEST_F(ObxMainTest, ServerSessionsGetTheServerNumberAndTheirIndexAndFindTheirMtu) {
  tOBX_SR_ALLOC params = {};
  params.scn = 0;
  params.mtu = 4000;
  params.max_sessions = 3;
  params.p_cback = [](tOBX_HANDLE, tOBX_EVENT, tOBX_EVT_PARAM, BT_HDR*) {};
  params.nonce = 7;
  // The first server gets number 1 in the low byte, and its sessions add their index from bit 8
  // upwards: index 2 gives 0x0201.
  const tOBX_HANDLE h = obx_sr_alloc_cb(&params);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(obx_cb.server[0].max_suspend, 1);  // a nonce asks for at least one
  for (int k = 0; k < 3; ++k) {
    tOBX_SR_SESS_CB* scb = obx_sr_get_scb(static_cast<tOBX_HANDLE>(1 | (k << 8)));
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(scb->ll_cb.handle, 1 | (k << 8));
    EXPECT_EQ(scb->ll_cb.rx_mtu, 4000);
  }
  // Index 3 is one past the last of the three sessions asked for.
  EXPECT_EQ(obx_sr_get_scb(1 | (3 << 8)), nullptr);
  tOBX_SR_SESS_CB* scb = obx_sr_get_scb(0x0101);
  // 100 lies below the 255 expected for this handle, so the raw transmit MTU showing through would
  // fail the row.
  scb->ll_cb.tx_mtu = 100;
  // Only the handle with the receive mask reports the session's own 4000. Null, session index 3,
  // an unallocated client and an unallocated server fall back to 255.
  struct Row {
    tOBX_HANDLE handle;
    UINT16 mtu;
  } rows[] = {
      {0, 255}, {0x0101, 255}, {0x0101 | OBX_HANDLE_RX_MTU_MASK, 4000}, {0x0301, 255}, {0x85, 255}, {0x05, 255},
  };
  for (const Row& row : rows) EXPECT_EQ(OBX_HandleToMtu(row.handle), row.mtu) << std::hex << row.handle;
  obx_sr_free_cb(h);
  EXPECT_EQ(obx_sr_get_scb(0x0101), nullptr);
}

// An incoming channel takes a session without a transport, else the one listening on a port (whose
// listener is closed), else none.
TEST_F(ObxMainTest, AnIncomingChannelTakesAFreeSessionOrTheOneListeningOnAPort) {
  // The first row leaves both sessions usable, which shows that one without a transport is
  // preferred over moving a port listener.
  struct Row {
    const char* name;
    bool first_free;
    bool second_listens;
    int expect;  // session index taken, -1 for none
  } rows[] = {
      {"free_first", true, true, 0},
      {"listener_moved", false, true, 1},
      {"all_busy", false, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OBX_Init();
    tOBX_SR_ALLOC params = {};
    params.mtu = 4000;
    params.max_sessions = 2;
    params.p_cback = [](tOBX_HANDLE, tOBX_EVENT, tOBX_EVT_PARAM, BT_HDR*) {};
    const tOBX_HANDLE h = obx_sr_alloc_cb(&params);
    // The PSM is written into the server block directly, because the lookup below finds its server
    // by this number and no real listener is registered.
    obx_cb.server[0].psm = 0x1005;
    tOBX_SR_SESS_CB* s0 = obx_sr_get_scb(h);
    tOBX_SR_SESS_CB* s1 = obx_sr_get_scb(static_cast<tOBX_HANDLE>(h | 0x100));
    // A transport id together with a state other than not connected makes the first session busy,
    // so the lookup has to go on to the second.
    if (!row.first_free) {
      s0->ll_cb.id = OBX_FIRST_LCID;  // connected on a channel
      s0->ll_cb.p_send_fn = obx_l2c_snd_msg;
      s0->state = 6;
    }
    s1->ll_cb.id = 3;  // a port
    s1->ll_cb.p_send_fn = obx_rfc_snd_msg;
    s1->state = row.second_listens ? OBX_SS_NOT_CONNECTED : 6;
    // Port handles count from 1 and the map from 0, so port 3 belongs in entry 2.
    obx_cb.hdl_map[2] = s1->ll_cb.handle;
    tOBX_SR_SESS_CB* got = obx_sr_get_l2c_scb(0x1005);
    EXPECT_EQ(got == nullptr ? -1 : (got == s0 ? 0 : 1), row.expect);
    if (got != nullptr) {
      EXPECT_TRUE(obx_is_l2c(&got->ll_cb));
    }
    // Moving the listener must clear both the port id and its map entry. A stale entry would still
    // lead port 3 to a session that now runs on L2CAP.
    if (row.expect == 1) {
      EXPECT_EQ(s1->ll_cb.id, 0);
      EXPECT_EQ(obx_cb.hdl_map[2], 0);
    }
    EXPECT_EQ(obx_sr_get_l2c_scb(0x1007), nullptr);  // no server on that PSM
    obx_sr_free_cb(h);
  }
}

// The counter steps before it is returned, so a fresh layer hands out 2. After 0xFFFFFFFE come all
// ones and zero, both skipped, which gives 1; then 2 is held by the client, which gives 3.
TEST_F(ObxMainTest, ConnectionIdsSkipZeroAllOnesAndAnIdAClientHolds) {
  EXPECT_EQ(obx_sr_get_next_conn_id(), 2u);
  obx_cb.next_cid = 0xFFFFFFFD;
  EXPECT_EQ(obx_sr_get_next_conn_id(), 0xFFFFFFFEu);
  EXPECT_EQ(obx_sr_get_next_conn_id(), 1u);
  tOBX_CL_CB* cb = obx_cl_alloc_cb();
  cb->conn_id = 2;
  EXPECT_EQ(obx_sr_get_next_conn_id(), 3u);
  obx_cl_free_cb(cb);
}

TEST_F(ObxMainTest, HandlesFromTheLowerLayersOutsideTheMapsAreIgnored) {
  // Valid ports run from 1 to 26, so 0 and 27 are the nearest values outside the map.
  for (UINT16 port : {0, 27, 0xFFFF}) EXPECT_EQ(obx_port_handle_2cb(port), nullptr) << port;
  // L2CAP's dynamic channels begin at 0x40. 0x3F is just below the map and 0x55 just past its last
  // entry, 20, which is channel 0x54.
  for (UINT16 lcid : {0x3F, 0x55, 0xFFFF}) EXPECT_EQ(obx_lcid_2lcb(lcid), nullptr) << lcid;
  tOBX_CL_CB* cb = obx_cl_alloc_cb();
  obx_cb.hdl_map[25] = cb->ll_cb.handle;
  cb->ll_cb.id = 26;
  EXPECT_EQ(obx_port_handle_2cb(26), &cb->ll_cb);
  // The block's own id still holds port 26 here, so the channel lookup rests on the map entry
  // alone.
  obx_cb.l2c_map[20] = cb->ll_cb.handle;
  EXPECT_EQ(obx_lcid_2lcb(0x54), &cb->ll_cb);
  obx_cl_free_cb(cb);
  // Once the block is freed, the port must no longer lead to it.
  EXPECT_EQ(obx_port_handle_2cb(26), nullptr);
}

TEST_F(ObxMainTest, OpcodesAndResponseCodesMapToTheirEventsAndKinds) {
  // Bit 0x80 is the final bit. Put and Get are accepted with or without it, while Connect and
  // SetPath without it are bad events with kind 0.
  struct Req {
    UINT8 opcode;
    UINT8 evt;
    UINT16 kind;
  } reqs[] = {
      {0x80, OBX_CONNECT_REQ_SEVT, 1}, {0x00, OBX_BAD_SM_EVT, 0}, {0x81, OBX_DISCNT_REQ_SEVT, 3},
      {0x02, OBX_PUT_REQ_SEVT, 4},     {0x82, OBX_PUT_REQ_SEVT, 4}, {0x03, OBX_GET_REQ_SEVT, 5},
      {0x85, OBX_SETPATH_REQ_SEVT, 6}, {0x05, OBX_BAD_SM_EVT, 0}, {0x86, OBX_ACTION_REQ_SEVT, 8},
      {0x87, OBX_SESSION_REQ_SEVT, 2}, {0xFF, OBX_ABORT_REQ_SEVT, 7}, {0x84, OBX_BAD_SM_EVT, 0},
      {0x04, OBX_BAD_SM_EVT, 0},
  };
  for (const Req& r : reqs) {
    // 99 is no kind in the table, so a refused opcode that left the output unwritten would be
    // noticed.
    UINT16 kind = 99;
    EXPECT_EQ(obx_verify_request(r.opcode, &kind), r.evt) << std::hex << int(r.opcode);
    EXPECT_EQ(kind, r.kind) << std::hex << int(r.opcode);
  }
  // The rows sit on the edges of the accepted ranges: 0xA6 passes and 0xA7 does not, and likewise
  // 0xB5 and 0xB6, 0xD5 and 0xD6, 0xE1 and 0xE2. 0x20 lacks the final bit.
  struct Rsp {
    UINT8 code;
    UINT8 evt;
  } rsps[] = {
      {0x90, OBX_CONT_CFM_CEVT}, {0xA0, OBX_OK_CFM_CEVT},   {0xA6, OBX_OK_CFM_CEVT},   {0xA7, OBX_BAD_SM_EVT},
      {0xB0, OBX_FAIL_CFM_CEVT}, {0xB5, OBX_FAIL_CFM_CEVT}, {0xB6, OBX_BAD_SM_EVT},    {0xC0, OBX_FAIL_CFM_CEVT},
      {0xD5, OBX_FAIL_CFM_CEVT}, {0xD6, OBX_BAD_SM_EVT},    {0xE1, OBX_FAIL_CFM_CEVT}, {0xE2, OBX_BAD_SM_EVT},
      {0x20, OBX_BAD_SM_EVT},
  };
  for (const Rsp& r : rsps) EXPECT_EQ(obx_verify_response(r.code), r.evt) << std::hex << int(r.code);
}

TEST_F(ObxMainTest, SrmHeadersOfAPacketSetTheFlagsAndTheWaitToApply) {
  const Bytes srm = Hdr::Byte(0x97, 1), wait = Hdr::Byte(0x98, 1);
  // Read from the rows, 0x01 permits the mode, 0x04 marks it requested, 0x02 is the wait and 0x10
  // is a client's engaged mode. A client with 0x05 that receives the header trades 0x04 for 0x10
  // and ends at 0x11.
  struct Row {
    const char* name;
    bool client;
    UINT8 srm_before;
    Bytes hdrs;
    UINT8 srm_after;
    UINT8 result;
  } rows[] = {
      {"not_allowed_ignores_all", true, 0x00, Cat({srm, wait}), 0x00, 0},
      {"server_request", false, 0x01, srm, 0x05, 0},
      {"server_request_wait", false, 0x01, Cat({srm, wait}), 0x07, 0x40},
      {"client_engages_when_requested", true, 0x05, srm, 0x11, 0},
      {"client_not_requested_stays", true, 0x01, srm, 0x01, 0},
      {"client_engage_and_wait", true, 0x05, Cat({srm, wait}), 0x13, 0x42},
      {"wait_alone_ignored", true, 0x01, wait, 0x01, 0},
      {"wait_kept_in_force", true, 0x13, wait, 0x13, 0x42},
      {"wait_cleared", true, 0x13, {}, 0x11, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BT_HDR* p = RxPacket(OBX_KIND_HDRS, row.hdrs);
    // The flags are changed in place. A wait lasts only while packets repeat it, so 0x13 without
    // headers falls back to 0x11.
    UINT8 flags = row.srm_before;
    EXPECT_EQ(obx_read_srm(&flags, row.client, p), row.result);
    EXPECT_EQ(flags, row.srm_after);
    GKI_freebuf(p);
  }
}

TEST_F(ObxMainTest, RequestsGetTheSrmEnableAndALeftOverBodyOnlyPutIsDropped) {
  tOBX_CL_CB* cb = obx_cl_alloc_cb();
  cb->srm = OBX_SRM_ENABLE;
  cb->state = 5;  // connected
  // Put and Get gain the header and the requested bit 0x04, and Put also sets 0x40, giving 0x45. A
  // Put holding nothing but body headers returns 1 and leaves the flags alone.
  struct Row {
    const char* name;
    UINT8 opcode;
    Bytes hdrs;
    UINT8 result;
    UINT8 srm_after;
    bool header_added;
  } rows[] = {
      {"put", 0x02, Hdr::Seq(0x01, {0, 0}), 0, 0x45, true},
      {"left_over_put", 0x82, Cat({Hdr::Seq(0x48, {1}), Hdr::Seq(0x49, {})}), 1, 0x01, false},
      {"get", 0x83, Hdr::Seq(0x42, {'a', 0}), 0, 0x05, true},
      {"setpath", 0x85, {}, 0, 0x01, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The call changes the flags, so each row has to start again from the bare enable.
    cb->srm = OBX_SRM_ENABLE;
    BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, 255);
    const UINT16 room = p->layer_specific;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!row.hdrs.empty()) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + p->offset, row.hdrs.data(), row.hdrs.size());
    p->len = static_cast<UINT16>(row.hdrs.size());
    // layer_specific holds the room left in the packet. Headers copied in by hand have to be taken
    // off it, or a later header would be sized against space already used.
    p->layer_specific = static_cast<UINT16>(room - row.hdrs.size());
    EXPECT_EQ(obx_add_srm_req(cb, row.opcode, p), row.result);
    EXPECT_EQ(cb->srm, row.srm_after);
    EXPECT_EQ(OBX_CheckHdr(p, OBX_HI_SRM) != nullptr, row.header_added);
    GKI_freebuf(p);
  }
  obx_cl_free_cb(cb);
}

TEST_F(ObxMainTest, ImagingParametersStepByTheirOwnLengthAndAShortOneIsRefused) {
  // The return value counts the items stepped over, including an unknown tag. A known tag with the
  // wrong length gives 0 for the whole header. In the overrun row the header's 8 bytes end right
  // after tag 03, so only the first item counts.
  struct Row {
    const char* name;
    Bytes hdr;
    int values;
  } rows[] = {
      {"two_good", FromHex("4C 00 0A 01 02 00 10 03 01 05"), 2},
      {"unknown_tag_stepped", FromHex("4C 00 0A 20 02 AA BB 03 01 05"), 2},
      {"short_for_its_tag", FromHex("4C 00 0A 04 02 00 10 03 01 05"), 0},
      {"item_overruns_header", FromHex("4C 00 08 01 02 00 10 03 05 01 01 01 01 01"), 1},
      {"absent", FromHex("48 00 03"), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BT_HDR* p = RxPacket(OBX_KIND_HDRS, row.hdr);
    UINT8* values[4] = {};
    EXPECT_EQ(bip_read_app_params(p, "abcd", values), row.values);
    GKI_freebuf(p);
  }
  // The image handle round trip, and an absent one reads as empty.
  BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, 255);
  bip_add_img_handle_hdr(p, "1000001");
  EXPECT_EQ(Hex(PktBytes(p)), Hex(Hdr::Text(0x30, u"1000001")));
  // Filled with other characters so that a missing terminator shows; the nine bytes hold eight
  // characters and the null.
  char text[9] = "xxxxxxxx";
  bip_read_img_handle_hdr(p, text);
  EXPECT_STREQ(text, "1000001");
  GKI_freebuf(p);
  p = RxPacket(OBX_KIND_HDRS, {});
  // The buffer still holds the earlier handle, so an empty result proves that the reader clears
  // it.
  bip_read_img_handle_hdr(p, text);
  EXPECT_STREQ(text, "");
  GKI_freebuf(p);
}

// The profile libraries' routes reach their handlers; an unregistered one is dropped.
UINT16 g_route_seen = 0;
TEST_F(ObxMainTest, ProfileRoutesReachTheirRegisteredHandlerAndOthersAreDropped) {
  obx_install_seams();
  // The layer's own client route cannot be taken over by a registration.
  EXPECT_FALSE(obx_register_route(BT_EVT_TO_OBX_CL_MSG, [](UINT16, void*) {}));
  ASSERT_TRUE(obx_register_route(BT_EVT_TO_OPP_CLNT_CMDS, [](UINT16 route, void*) { g_route_seen = route; }));
  UINT8 payload[8] = {};
  btu_seams.obex_msg(BT_EVT_TO_OPP_CLNT_CMDS, payload);
  EXPECT_EQ(g_route_seen, BT_EVT_TO_OPP_CLNT_CMDS);
  // Cleared so that a handler wrongly called for the BIP route would leave a visible value.
  g_route_seen = 0;
  btu_seams.obex_msg(BT_EVT_TO_BIP_CMDS, payload);
  EXPECT_EQ(g_route_seen, 0);
  // Takes the handler out again, so that the route does not outlive this test.
  obx_register_route(BT_EVT_TO_OPP_CLNT_CMDS, nullptr);
  btu_seams_reset();
}

}  // namespace
