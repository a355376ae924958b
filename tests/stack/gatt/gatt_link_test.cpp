// Links and applications: link up and its conn_ids, holds and release, the idle time-out,
// background and listen lists, registration limits; the command queue between two applications,
// the 30 s response and acknowledgement timers, and notifications and indications.
#include <gtest/gtest.h>

#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

// Adds nothing to the fixture. Each test starts with P and Q registered, no link and an empty
// event log, and calls LinkUp itself, so a GATT_Connect placed before or after LinkUp exercises a
// different path.
class GattLinkTest : public GattFixture {};

TEST_F(GattLinkTest, DirectConnectThenEveryApplicationSeesTheLinkWithItsOwnConnId) {
  ASSERT_TRUE(GATT_Connect(p_if_, kPeer, TRUE, BT_TRANSPORT_LE));
  EXPECT_EQ(SentCmds(OP_LE_CREATE_CONN).size(), 1u);
  ASSERT_NE(Link(), nullptr);
  // The link record exists as soon as the connect is requested. LinkUp then moves this same record
  // to open.
  EXPECT_EQ(Link()->ch_state, GATT_CH_CONN);
  LinkUp(HCI_ROLE_MASTER);
  EXPECT_EQ(Link()->ch_state, GATT_CH_OPEN);
  // No MTU exchange has taken place, so the payload size is still the 23-byte ATT default for LE.
  EXPECT_EQ(Link()->payload_size, 23);
  const auto conns = EventsOf(Event::kConn);
  ASSERT_EQ(conns.size(), 2u);  // P and Q; the built-in service records nothing here
  EXPECT_EQ(conns[0].conn_id, Conn(p_if_));
  EXPECT_EQ(conns[1].conn_id, Conn(q_if_));
  EXPECT_TRUE(conns[0].connected);
  // Link 0 adds nothing to the conn_id, so it equals the interface number: the built-in service is
  // 1, P is 2 and Q is 3, which gives 0x0003 here.
  EXPECT_EQ(Conn(q_if_), 0x0000 + q_if_);
  UINT16 conn_id = 0;
  EXPECT_TRUE(GATT_GetConnIdIfConnected(q_if_, kPeer, &conn_id, BT_TRANSPORT_LE));
  EXPECT_EQ(conn_id, Conn(q_if_));
  tGATT_IF gif = 0;
  BD_ADDR bda;
  UINT8 transport = 0;
  EXPECT_TRUE(GATT_GetConnectionInfor(Conn(q_if_), &gif, bda, &transport));
  EXPECT_EQ(gif, q_if_);
  EXPECT_EQ(transport, BT_TRANSPORT_LE);
  // Too late to cancel an open link.
  EXPECT_FALSE(GATT_CancelConnect(p_if_, kPeer, TRUE));
}

// The link is already up when P and Q connect, so each GATT_Connect only adds a holder. The count
// goes from 2 to 1 to 0, and only the step to 0 may send an HCI disconnect.
TEST_F(GattLinkTest, DisconnectByTheLastHolderDropsTheLinkAnEarlierOneOnlyReleases) {
  LinkUp();
  ASSERT_TRUE(GATT_Connect(p_if_, kPeer, TRUE, BT_TRANSPORT_LE));
  ASSERT_TRUE(GATT_Connect(q_if_, kPeer, TRUE, BT_TRANSPORT_LE));
  EXPECT_EQ(gatt_num_apps_hold_link(Link()), 2);
  SentLog().clear();
  EXPECT_EQ(GATT_Disconnect(Conn(p_if_)), GATT_SUCCESS);
  EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());
  EXPECT_EQ(gatt_num_apps_hold_link(Link()), 1);
  EXPECT_EQ(GATT_Disconnect(Conn(q_if_)), GATT_SUCCESS);
  EXPECT_EQ(SentCmds(OP_DISCONNECT).size(), 1u);
  // L2CAP closes the channel as it starts the disconnection.
  EXPECT_EQ(Link(), nullptr);
  // Both applications must have exactly one loss event once the controller has reported too: two
  // up plus two down make four. The reason they see is 0x13, not the 0x16 passed here.
  LinkDown(0x16);
  const auto conns = EventsOf(Event::kConn);
  ASSERT_EQ(conns.size(), 4u);
  EXPECT_FALSE(conns[2].connected);
  EXPECT_EQ(conns[2].reason, 0x13);
  // The conn_id still has a valid form, but link 0 no longer exists, so it is refused.
  EXPECT_EQ(GATT_Disconnect(Conn(p_if_)), GATT_ILLEGAL_PARAMETER);
}

// Runs the same sequence twice, with the ACL handle seam returning a real handle and then 0xFFFF,
// which stands for no ACL. The idle timer may be touched only in the first pass. LinkDown at the
// end of each pass lets the next LinkUp start afresh.
TEST_F(GattLinkTest, LastReleaseSetsIdleTimeoutZeroOnlyWhileTheAclExists) {
  for (const UINT16 acl : {UINT16{0x0050}, UINT16{0xFFFF}}) {
    SCOPED_TRACE(acl);
    W().traces.clear();
    W().acl_handle = acl;
    LinkUp();
    ASSERT_TRUE(GATT_Connect(p_if_, kPeer, FALSE, BT_TRANSPORT_LE));  // background: held with the check
    EXPECT_EQ(Traced("GATT disables link idle timer"), acl != 0xFFFF);
    ASSERT_TRUE(GATT_CancelConnect(p_if_, kPeer, FALSE));
    // The link is still open with no holder, so Q's connect below makes Q the only one and its
    // disconnect the last release.
    EXPECT_EQ(gatt_num_apps_hold_link(Link()), 0);
    ASSERT_TRUE(GATT_Connect(q_if_, kPeer, TRUE, BT_TRANSPORT_LE));
    // Traced searches every recorded line, so the list is emptied to let only the disconnect below
    // satisfy the check.
    W().traces.clear();
    EXPECT_EQ(GATT_Disconnect(Conn(q_if_)), GATT_SUCCESS);
    EXPECT_EQ(Traced("GATT_SetIdleTimeout idle_tout=0 "), acl != 0xFFFF);
    LinkDown();
  }
}

// The device manager is told only when a peer's list gains its first application or loses its
// last. Q joining after P, and P leaving before Q, must add no record.
TEST_F(GattLinkTest, BackgroundAndListenListsTellTheLeManagerAtTheirEdges) {
  const std::string peer = Addr(kPeer);
  ASSERT_TRUE(GATT_Connect(p_if_, kPeer, FALSE, BT_TRANSPORT_LE));
  ASSERT_TRUE(GATT_Connect(q_if_, kPeer, FALSE, BT_TRANSPORT_LE));
  EXPECT_FALSE(GATT_Connect(q_if_, kPeer, FALSE, BT_TRANSPORT_LE));  // already there
  ASSERT_EQ(W().bg_conn.size(), 1u);
  EXPECT_EQ(W().bg_conn[0], (std::pair<bool, std::string>{true, peer}));
  ASSERT_TRUE(GATT_CancelConnect(p_if_, kPeer, FALSE));
  EXPECT_EQ(W().bg_conn.size(), 1u);
  ASSERT_TRUE(GATT_CancelConnect(q_if_, kPeer, FALSE));
  ASSERT_EQ(W().bg_conn.size(), 2u);
  EXPECT_EQ(W().bg_conn[1], (std::pair<bool, std::string>{false, peer}));
  EXPECT_EQ(gatt_find_bg_dev(kPeer), nullptr);
  // A background connection over BR/EDR is refused and must not leave an entry behind.
  EXPECT_FALSE(GATT_Connect(p_if_, kPeer, FALSE, BT_TRANSPORT_BR_EDR));
  EXPECT_EQ(gatt_find_bg_dev(kPeer), nullptr);

  // A background entry's application holds the link when it comes up.
  ASSERT_TRUE(GATT_Connect(p_if_, kPeer, FALSE, BT_TRANSPORT_LE));
  LinkUp();
  EXPECT_EQ(gatt_num_apps_hold_link(Link()), 1);
  // Interface 0 cancels for all applications at once. The second call finds no entry and fails.
  ASSERT_TRUE(GATT_CancelConnect(0, kPeer, FALSE));
  EXPECT_EQ(gatt_find_bg_dev(kPeer), nullptr);
  EXPECT_FALSE(GATT_CancelConnect(0, kPeer, FALSE));

  ASSERT_TRUE(GATT_Listen(p_if_, TRUE, nullptr));
  EXPECT_EQ(W().adv_policy.back(), 0);
  // The seam reads connectability as 0x0001, and listening adds 0x0100 to it, giving 0x0101. When
  // the last listener stops, 0x0001 is written back.
  EXPECT_EQ(W().connectability.back(), 0x0101);
  ASSERT_TRUE(GATT_Listen(p_if_, FALSE, nullptr));
  // Listening for one address puts the peer on the whitelist and switches the filter policy to 3.
  // P's general listen ended first, so Q's is the only one and its stop restores policy 0.
  ASSERT_TRUE(GATT_Listen(q_if_, TRUE, kPeer));
  EXPECT_EQ(W().adv_policy.back(), 3);
  ASSERT_EQ(W().adv_wl.size(), 1u);
  ASSERT_TRUE(GATT_Listen(q_if_, FALSE, kPeer));
  EXPECT_EQ(W().adv_policy.back(), 0);
  EXPECT_EQ(W().connectability.back(), 0x0001);
  EXPECT_EQ(W().adv_wl.back(), (std::pair<bool, std::string>{false, peer}));
}

TEST_F(GattLinkTest, RegistrationRefusesADuplicateUuidAndATwentyFirstApplication) {
  EXPECT_EQ(GATT_Register(&kAppP, &RecordingCallbacks()), 0);
  // The built-in service, P and Q hold three of the twenty registrations.
  std::vector<tGATT_IF> more;
  // Fills 0x60 to 0x70 keep the UUIDs distinct from each other and from 0x7F below, so the refusal
  // there can only come from the full table. Interfaces run from 4 to 20.
  for (UINT8 i = 0; i < 17; ++i) {
    const tBT_UUID u = AppUuid(static_cast<UINT8>(0x60 + i));
    more.push_back(GATT_Register(&u, &RecordingCallbacks()));
    EXPECT_EQ(more.back(), 4 + i);
  }
  const tBT_UUID last = AppUuid(0x7F);
  EXPECT_EQ(GATT_Register(&last, &RecordingCallbacks()), 0);
  GATT_Deregister(more[3]);
  // The freed slot is reused, so the new application gets the same interface number, here 7.
  EXPECT_EQ(GATT_Register(&last, &RecordingCallbacks()), more[3]);
  // 0xFF only reads the level. The last call shows that it did not overwrite the 2 set before it.
  EXPECT_EQ(GATT_SetTraceLevel(0xFF), BT_TRACE_LEVEL_DEBUG);
  EXPECT_EQ(GATT_SetTraceLevel(2), 2);
  EXPECT_EQ(GATT_SetTraceLevel(0xFF), 2);
}

// Starts each test with an open link, no unread PDUs and no events. The tests here never call
// Pump: they play the peer by hand with PeerSends, which lets them hold back, spoil or omit a
// response.
class GattQueueTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    peer_.db = {{0x0003, Uuid16(0x2A00), {1, 2, 3}}, {0x0005, Uuid16(0x2A01), {4, 5}}};
    LinkUp();
    // Moves the read position past anything GATT sent during link up, so later calls return only
    // the test's own PDUs.
    SentAtt();
    W().events.clear();
  }
  static tGATT_READ_PARAM ByHandle(UINT16 handle) {
    tGATT_READ_PARAM r{};
    r.by_handle.handle = handle;
    return r;
  }
};

TEST_F(GattQueueTest, OneRequestInFlightPerLinkTheNextAfterTheResponse) {
  const tGATT_READ_PARAM a = ByHandle(3), b = ByHandle(5);
  ASSERT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_BY_HANDLE, &a), GATT_SUCCESS);
  // A conn_id can have one operation at a time, so P is refused, while Q's request on the same
  // link is accepted and queued.
  EXPECT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_BY_HANDLE, &b), GATT_BUSY);
  ASSERT_EQ(GATTC_Read(Conn(q_if_), GATT_READ_BY_HANDLE, &b), GATT_SUCCESS);  // queued
  // A write command waits its turn too, and ends when it goes out.
  tGATT_ATTR_VALUE w{};
  w.handle = 5;
  w.len = 1;
  const tBT_UUID r = AppUuid(0x70);
  // P and Q each have an operation pending, so a third application is needed to put the write
  // command in the queue.
  const tGATT_IF r_if = GATT_Register(&r, &RecordingCallbacks());
  ASSERT_EQ(GATTC_Write(Conn(r_if), GATT_WRITE_NO_RSP, &w), GATT_SUCCESS);
  EXPECT_TRUE(EventsOf(Event::kCmpl).empty());
  std::vector<Bytes> sent = SentAtt();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x03, 0x00}));

  // An indication meanwhile: its confirmation is never queued.
  PeerSends({0x1D, 0x03, 0x00, 0x09});
  // P's read is still unanswered, yet the 0x1E goes out at once, ahead of the queued requests.
  ASSERT_EQ(GATTC_SendHandleValueConfirm(Conn(p_if_), 3), GATT_SUCCESS);
  sent = SentAtt();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x1E}));

  // Completing P's read releases Q's. Q's response in turn releases the write command, which
  // completes without any answer from the peer.
  PeerSends({0x0B, 1, 2, 3});
  sent = SentAtt();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x0A, 0x05, 0x00}));
  PeerSends({0x0B, 4, 5});
  sent = SentAtt();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x52, 0x05, 0x00, 0x00}));
  const auto cmpls = EventsOf(Event::kCmpl);
  std::vector<std::pair<UINT16, UINT8>> done;
  // The indication also produced completions, which are left out here to check the queue's order
  // alone.
  for (const Event& e : cmpls)
    if (e.op != GATTC_OPTYPE_INDICATION) done.emplace_back(e.conn_id, e.op);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0], (std::pair<UINT16, UINT8>{Conn(p_if_), GATTC_OPTYPE_READ}));
  EXPECT_EQ(done[1], (std::pair<UINT16, UINT8>{Conn(q_if_), GATTC_OPTYPE_READ}));
  EXPECT_EQ(done[2], (std::pair<UINT16, UINT8>{Conn(r_if), GATTC_OPTYPE_WRITE}));
  EXPECT_EQ(cmpls.back().value(), Bytes{});
}

TEST_F(GattQueueTest, WrongOversizedAndMissingResponses) {
  const tGATT_READ_PARAM a = ByHandle(3);
  ASSERT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_BY_HANDLE, &a), GATT_SUCCESS);
  SentAtt();
  // 0x13 answers a write, not the pending read. It must neither end the read nor free its place,
  // so the next 0x0B still belongs to it.
  PeerSends({0x13});
  EXPECT_TRUE(Traced("ATT - Ignore wrong response."));
  EXPECT_TRUE(EventsOf(Event::kCmpl).empty());
  // Longer than the MTU: the operation ends with an error.
  PeerSends(Cat({{0x0B}, Bytes(23, 0x77)}));
  // The PDU is 1 + 23 = 24 bytes, one more than the MTU of 23.
  ASSERT_EQ(EventsOf(Event::kCmpl).size(), 1u);
  EXPECT_EQ(EventsOf(Event::kCmpl)[0].status, GATT_ERROR);

  // Silence: at 30 s the link goes, and the read ends before the link's loss is reported.
  W().events.clear();
  ASSERT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_BY_HANDLE, &a), GATT_SUCCESS);
  // Clears the log for the disconnect checks. SentAtt must not be used after this, because
  // sent_seen_ does not move back with the log.
  SentLog().clear();
  AdvanceSeconds(29);
  EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());
  AdvanceSeconds(1);
  EXPECT_TRUE(Traced("gatt_rsp_timeout disconnecting..."));
  EXPECT_EQ(SentCmds(OP_DISCONNECT).size(), 1u);
  LinkDown(0x16);
  ASSERT_GE(W().events.size(), 2u);
  EXPECT_EQ(W().events[0].kind, Event::kCmpl);
  EXPECT_EQ(W().events[0].status, GATT_ERROR);
  EXPECT_EQ(W().events[1].kind, Event::kConn);
  EXPECT_FALSE(W().events[1].connected);
  // No operation block may stay in use after the time-out, or the blocks would run out over time.
  for (const tGATT_CL_OP& c : gatt_cb.clcb) EXPECT_FALSE(c.in_use);
}

TEST_F(GattQueueTest, NotificationsAndIndicationsReachEveryApplication) {
  PeerSends({0x1B, 0x03, 0x00, 0xAA, 0xBB});
  auto cmpls = EventsOf(Event::kCmpl);
  ASSERT_EQ(cmpls.size(), 2u);
  EXPECT_EQ(cmpls[0].conn_id, Conn(p_if_));
  EXPECT_EQ(cmpls[1].conn_id, Conn(q_if_));
  EXPECT_EQ(cmpls[0].op, GATTC_OPTYPE_NOTIFICATION);
  // The status of a notification reports the link's security, not a failure. With sec_flags at 0
  // the link counts as unencrypted.
  EXPECT_EQ(cmpls[0].status, GATT_NOT_ENCRYPTED);
  EXPECT_EQ(cmpls[0].result.att_value.handle, 3);
  EXPECT_EQ(cmpls[0].value(), (Bytes{0xAA, 0xBB}));
  // Too short for a handle: a notification is dropped, an indication confirmed and dropped.
  W().events.clear();
  PeerSends({0x1B, 0x03});
  PeerSends({0x1D, 0x03});
  EXPECT_TRUE(EventsOf(Event::kCmpl).empty());
  // Of the two short PDUs only the indication is answered, so exactly one 0x1E is expected.
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{Bytes{0x1E}});

  // The first confirmation answers for all; later ones are ignored.
  W().sec_flags = 0x14;  // encrypted with a known key, not authenticated
  PeerSends({0x1D, 0x03, 0x00, 0x01});
  cmpls = EventsOf(Event::kCmpl);
  ASSERT_EQ(cmpls.size(), 2u);
  EXPECT_EQ(cmpls[0].op, GATTC_OPTYPE_INDICATION);
  EXPECT_EQ(cmpls[0].status, GATT_ENCRYPED_NO_MITM);
  EXPECT_TRUE(SentAtt().empty());
  EXPECT_EQ(GATTC_SendHandleValueConfirm(Conn(q_if_), 3), GATT_SUCCESS);
  // P's late confirmation still returns success, but sends no second 0x1E.
  EXPECT_EQ(GATTC_SendHandleValueConfirm(Conn(p_if_), 3), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{Bytes{0x1E}});
  // Runs past the 30 s limit to show that the first confirmation also stopped the timer.
  AdvanceSeconds(31);
  EXPECT_TRUE(SentAtt().empty());

  // Nobody confirms: GATT does at 30 s.
  PeerSends({0x1D, 0x03, 0x00, 0x02});
  AdvanceSeconds(29);
  EXPECT_TRUE(SentAtt().empty());
  AdvanceSeconds(1);
  EXPECT_TRUE(Traced("gatt_ind_ack_timeout send ack now"));
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{Bytes{0x1E}});
  // GATT has already confirmed for everyone, so this call succeeds and sends nothing.
  EXPECT_EQ(GATTC_SendHandleValueConfirm(Conn(p_if_), 3), GATT_SUCCESS);
  EXPECT_TRUE(SentAtt().empty());
}

}  // namespace
