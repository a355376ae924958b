// The BTA GATT client's commands by id (reads, writes, prepared writes, execute, MTU, multiple
// reads), the one-pending-command rule, notifications and indications with their registrations,
// and Service Changed, against the scripted ATT peer.
#include <algorithm>

#include "os/sync.h"
#include "tests/bta/gatt/gattc_fixture.h"

namespace gattc_test {
namespace {

using Lines = std::vector<std::string>;

// Ids here are a UUID plus an instance number. The peer has two Battery services with the same
// UUID, so only instance 0 or 1 tells them apart: the Battery Level of the first is at handle
// 0x0012 and holds 0x55, that of the second is at 0x0022 and holds 0x21.
const tBTA_GATT_SRVC_ID kGattSvc = Srvc(U16(0x1801));
const tBTA_GATT_SRVC_ID kBattery0 = Srvc(U16(0x180F), 0);
const tBTA_GATT_SRVC_ID kBattery1 = Srvc(U16(0x180F), 1);
const tBTA_GATTC_CHAR_ID kLevel0 = Char(kBattery0, U16(0x2A19));
const tBTA_GATTC_CHAR_ID kLevel1 = Char(kBattery1, U16(0x2A19));
const tBTA_GATTC_CHAR_ID kSrvcChanged = Char(kGattSvc, U16(0x2A05));

class GattcCommandTest : public GattcFixture {
 protected:
  // Application 0 registered and connected to B with its cache discovered.
  void Connect() {
    // The order matters: the connection id is derived from the interface that registration
    // returns, and the cache must be filled before a test uses an id, because a command can only
    // go out once its id has been turned into a handle.
    cif_ = Register(0);
    OpenAndDiscover(cif_);
    conn_ = Conn(cif_);
    c_ = std::to_string(conn_);
  }
  UINT8 cif_ = 0;
  UINT16 conn_ = 0;
  // conn_ as decimal text, ready to be pasted into the expected event lines.
  std::string c_;
};

TEST_F(GattcCommandTest, CommandsByIdReachTheirHandlesAndReportTheirEvents) {
  // The peer offers 517 while the client asks for 185 in the last case; the MTU in force is the
  // smaller of the two, hence mtu=185 in the event.
  peer_.mtu_answer = 517;
  Connect();
  const tBTA_GATTC_CHAR_ID svc128_c1 = Char(Srvc(U128(kSvc128)), U128(kChar128), 1);
  const tBTA_GATTC_CHAR_DESCR_ID ccc_level0 = Descr(kLevel0, U16(0x2902));
  const UINT8 on[] = {0x01, 0x00};
  tBTA_GATT_UNFMT on_value = {2, const_cast<UINT8*>(on)};
  const UINT8 five[] = {1, 2, 3, 4, 5};
  // An expected event reads application, kind, status and connection, then service, characteristic
  // and descriptor, each as uuid/instance, then the value in hex. In the PDUs the byte after the
  // opcode starts a little-endian handle, so 0x0A, 0x22, 0x00 is a read of handle 0x0022.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string event;
    Bytes pdu;  // what went to the peer
  } cases[] = {
      {"read", [&] { BTA_GATTC_ReadCharacteristic(conn_, &kLevel1, 0); },
       "0:read st=0 conn=" + c_ + " 180f/1 2a19/0 none/0 v=21", {0x0A, 0x22, 0x00}},
      {"read 128-bit instance 1", [&] { BTA_GATTC_ReadCharacteristic(conn_, &svc128_c1, 0); },
       "0:read st=0 conn=" + c_ + " u128:a0/0 u128:c0/1 none/0 v=0405", {0x0A, 0x36, 0x00}},
      {"read descriptor", [&] { BTA_GATTC_ReadCharDescr(conn_, &ccc_level0, 0); },
       "0:read_descr st=0 conn=" + c_ + " 180f/0 2a19/0 2902/0 v=0000", {0x0A, 0x13, 0x00}},
      {"write command", [&] { BTA_GATTC_WriteCharValue(conn_, &kLevel0, BTA_GATTC_TYPE_WRITE_NO_RSP, 5, five, 0); },
       "0:write st=0 conn=" + c_ + " 180f/0 2a19/0 none/0", {0x52, 0x12, 0x00, 1, 2, 3, 4, 5}},
      {"write request", [&] { BTA_GATTC_WriteCharValue(conn_, &kLevel0, BTA_GATTC_TYPE_WRITE, 5, five, 0); },
       "0:write st=0 conn=" + c_ + " 180f/0 2a19/0 none/0", {0x12, 0x12, 0x00, 1, 2, 3, 4, 5}},
      {"write descriptor", [&] { BTA_GATTC_WriteCharDescr(conn_, &ccc_level0, BTA_GATTC_TYPE_WRITE, &on_value, 0); },
       "0:write_descr st=0 conn=" + c_ + " 180f/0 2a19/0 2902/0", {0x12, 0x13, 0x00, 0x01, 0x00}},
      {"prepare", [&] { BTA_GATTC_PrepareWrite(conn_, &kLevel1, 2, 5, five, 0); },
       "0:prep st=0 conn=" + c_ + " 180f/1 2a19/0 none/0", {0x16, 0x22, 0x00, 0x02, 0x00, 1, 2, 3, 4, 5}},
      {"execute", [&] { BTA_GATTC_ExecuteWrite(conn_, TRUE); }, "0:exec st=0 conn=" + c_, {0x18, 0x01}},
      {"mtu", [&] { BTA_GATTC_ConfigureMTU(conn_, 185); }, "0:mtu st=0 conn=" + c_ + " mtu=185", {0x02, 185, 0x00}},
  };
  // The cases run in order on one connection. Each must complete before the next, or the next
  // would be answered busy, and the execute case commits what the prepare case queued.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.call();
    const std::vector<Bytes> sent = Pump();
    // Exactly one PDU per call also shows that the id was resolved from the cache, without a new
    // discovery on the air.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], k.pdu);
    EXPECT_EQ(Events(), Lines{k.event});
  }
  // The last value the peer stored comes from the execute, since the MTU exchange writes nothing.
  // The five bytes were prepared at offset 2 of handle 0x0022, so they follow two zero bytes.
  EXPECT_EQ(peer_.written.back(), (std::pair<uint16_t, Bytes>{0x0022, {0, 0, 1, 2, 3, 4, 5}}));
}

// An id that matches nothing in the cache gives status 133; a bad length or count gives 135. Both
// are reported through the ordinary completion event rather than a return value, so a caller that
// waits for its event is not left hanging.
TEST_F(GattcCommandTest, RequestsThatCannotBeMadeCompleteAtOnceWithTheRequestsIds) {
  Connect();
  const tBTA_GATTC_CHAR_ID missing = Char(Srvc(U16(0x180F), 2), U16(0x2A19));
  // One byte more than the 600 a write may carry. The case without a handle sends only one byte of
  // it, so that its failure comes from the id and not from the length.
  std::vector<UINT8> big(601, 0x5A);
  tBTA_GATTC_MULTI none{};
  tBTA_GATTC_MULTI too_many{};
  // One more entry than a multiple read accepts; the zero-filled structure before it covers the
  // other end, a count of 0.
  too_many.num_attr = 11;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string event;
  } cases[] = {
      {"read of no handle", [&] { BTA_GATTC_ReadCharacteristic(conn_, &missing, 0); },
       "0:read st=133 conn=" + c_ + " 180f/2 2a19/0 none/0 null"},
      {"write of no handle", [&] { BTA_GATTC_WriteCharValue(conn_, &missing, BTA_GATTC_TYPE_WRITE, 1, big.data(), 0); },
       "0:write st=133 conn=" + c_ + " 180f/2 2a19/0 none/0"},
      {"write over 600 bytes",
       [&] { BTA_GATTC_WriteCharValue(conn_, &kLevel0, BTA_GATTC_TYPE_WRITE, 601, big.data(), 0); },
       "0:write st=135 conn=" + c_ + " 180f/0 2a19/0 none/0"},
      {"empty multiple read", [&] { BTA_GATTC_ReadMultiple(conn_, &none, 0); },
       "0:read st=135 conn=" + c_ + " none/0 none/0 none/0 null"},
      {"multiple read of 11", [&] { BTA_GATTC_ReadMultiple(conn_, &too_many, 0); },
       "0:read st=135 conn=" + c_ + " none/0 none/0 none/0 null"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.call();
    // The event is read without pumping the peer, so the completion cannot depend on any answer
    // from it.
    EXPECT_EQ(Events(), Lines{k.event});
    EXPECT_TRUE(SentAtt().empty());
  }
  // And the connection takes the next command.
  BTA_GATTC_ReadCharacteristic(conn_, &kLevel0, 0);
  Pump();
  EXPECT_EQ(Events(), Lines{"0:read st=0 conn=" + c_ + " 180f/0 2a19/0 none/0 v=55"});
}

TEST_F(GattcCommandTest, AMultipleReadCompletesWithTheFirstIdAndTheCombinedValue) {
  Connect();
  tBTA_GATTC_MULTI multi{};
  multi.num_attr = 2;
  // The id field has the descriptor id's shape. For a characteristic only its char_id part is
  // filled, and id_type says which kind is meant.
  multi.id_list[0].id_type = BTA_GATTC_ATTR_TYPE_CHAR;
  multi.id_list[0].id.char_id = kLevel1;
  multi.id_list[1].id_type = BTA_GATTC_ATTR_TYPE_CHAR_DESCR;
  multi.id_list[1].id = Descr(kLevel0, U16(0x2902));
  BTA_GATTC_ReadMultiple(conn_, &multi, 0);
  // One request carries both handles in list order, 0x0022 then 0x0013.
  EXPECT_EQ(Pump(), (std::vector<Bytes>{{0x0E, 0x22, 0x00, 0x13, 0x00}}));
  // The answer is the values joined without separators: 21 from the level, then 00 00 from the
  // descriptor. The event names only the first id, so the application must know the lengths to
  // split the value.
  EXPECT_EQ(Events(), Lines{"0:read st=0 conn=" + c_ + " 180f/1 2a19/0 none/0 v=210000"});
  BTA_GATTC_ReadCharacteristic(conn_, &kLevel0, 0);  // the connection is free again
  Pump();
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(GattcCommandTest, AnAggregateFormatReadReportsTheDescriptorsItLists) {
  // Both descriptors are added before Connect(), because discovery is what brings them into the
  // cache. The value of 0x2905 is a list of little-endian handles, here 0x0014 and 0x0034: the
  // 0x2904 descriptor added on this line, and the 0x2902 descriptor of the first 128-bit
  // characteristic.
  peer_.db.push_back({0x0014, Uuid16(0x2904), {0x04, 0x00, 0x27, 0xAD, 0x01, 0x00, 0x00}});
  peer_.db.push_back({0x0038, Uuid16(0x2905), {0x14, 0x00, 0x34, 0x00}});
  // The new entries were appended at the end, so the table is put back into ascending handle
  // order, the order in which discovery walks attributes.
  std::sort(peer_.db.begin(), peer_.db.end(), [](const Attr& a, const Attr& b) { return a.handle < b.handle; });
  Connect();
  const tBTA_GATTC_CHAR_DESCR_ID agg = Descr(Char(Srvc(U128(kSvc128)), U128(kChar128), 1), U16(0x2905));
  BTA_GATTC_ReadCharDescr(conn_, &agg, 0);
  Pump();
  // The handles are not passed on raw: each is looked up in the cache and reported as the full
  // service, characteristic and descriptor id.
  EXPECT_EQ(Events(), Lines{"0:read_descr st=0 conn=" + c_ +
                            " u128:a0/0 u128:c0/1 2905/0 agg [180f/0 2a19/0 2904/0] [u128:a0/0 u128:c0/0 2902/0]"});
}

TEST_F(GattcCommandTest, ACommandDuringDiscoveryIsHeldAndASecondOneIsAnsweredBusy) {
  cif_ = Register(0);
  conn_ = Conn(cif_);
  c_ = std::to_string(conn_);
  // The open is done step by step here instead of through OpenAndDiscover(), which would finish
  // the discovery before a command could be issued in the middle of it.
  BTA_GATTC_Open(cif_, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
  Settle();
  LinkUp(0);
  link_up_ = true;
  // The cache is not complete yet, so this read cannot be sent. It is kept as the connection's
  // single pending command and gets its handle when discovery ends.
  BTA_GATTC_ReadCharacteristic(conn_, &kLevel0, 0);
  Settle();
  BTA_GATTC_ReadCharacteristic(conn_, &kLevel1, 0);
  BTA_GATTC_ServiceSearchRequest(conn_, nullptr);
  Settle();
  // Two refusals, one for the second read and one for the search: the held command fills the only
  // place, whatever kind the newcomer is.
  EXPECT_EQ(TraceCount("already has a pending command!!"), 2);
  const std::vector<Bytes> sent = Pump();
  ASSERT_FALSE(sent.empty());
  // The held read is the last PDU, after all the discovery requests, and goes to 0x0012.
  EXPECT_EQ(sent.back(), (Bytes{0x0A, 0x12, 0x00}));
  const Lines ev = Events();
  // The refusals overtake the held read: they are answered at once with 132, while the first read
  // completes only after discovery.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].rfind("0:open st=0", 0), 0u);
  EXPECT_EQ(ev[1], "0:read st=132 conn=" + c_ + " 180f/1 2a19/0 none/0 null");
  EXPECT_EQ(ev[2], "0:search st=132 conn=" + c_);
  EXPECT_EQ(ev[3], "0:read st=0 conn=" + c_ + " 180f/0 2a19/0 none/0 v=55");
}

// A request made while another waits for the peer's answer gets its own completion at once with
// GATT_BUSY; the outstanding one is untouched and completes when its answer arrives.
TEST_F(GattcCommandTest, ACommandWhileAnotherIsOutstandingIsAnsweredBusyAtOnce) {
  peer_.mtu_answer = 517;
  Connect();
  // Drops what connecting traced, so the buffer check at the end looks only at the commands below.
  ClearTraces();
  const tBTA_GATTC_CHAR_DESCR_ID ccc_level0 = Descr(kLevel0, U16(0x2902));
  const UINT8 five[] = {1, 2, 3, 4, 5};
  tBTA_GATTC_MULTI multi{};
  // One valid entry, so that the count check passes and the refusal comes from the busy
  // connection; a count of 0 would give 135 instead.
  multi.num_attr = 1;
  multi.id_list[0].id_type = BTA_GATTC_ATTR_TYPE_CHAR;
  multi.id_list[0].id.char_id = kLevel1;
  BTA_GATTC_WriteCharValue(conn_, &kLevel0, BTA_GATTC_TYPE_WRITE, 5, five, 0);
  // SentAtt() takes the PDU without having the peer answer it, which keeps the write outstanding
  // through all the cases below.
  const std::vector<Bytes> write = SentAtt();  // not answered yet
  ASSERT_EQ(write, (std::vector<Bytes>{{0x12, 0x12, 0x00, 1, 2, 3, 4, 5}}));
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string event;
  } cases[] = {
      {"read", [&] { BTA_GATTC_ReadCharacteristic(conn_, &kLevel1, 0); },
       "0:read st=132 conn=" + c_ + " 180f/1 2a19/0 none/0 null"},
      {"read descriptor", [&] { BTA_GATTC_ReadCharDescr(conn_, &ccc_level0, 0); },
       "0:read_descr st=132 conn=" + c_ + " 180f/0 2a19/0 2902/0 null"},
      {"write", [&] { BTA_GATTC_WriteCharValue(conn_, &kLevel1, BTA_GATTC_TYPE_WRITE_NO_RSP, 5, five, 0); },
       "0:write st=132 conn=" + c_ + " 180f/1 2a19/0 none/0"},
      {"prepare", [&] { BTA_GATTC_PrepareWrite(conn_, &kLevel1, 2, 5, five, 0); },
       "0:prep st=132 conn=" + c_ + " 180f/1 2a19/0 none/0"},
      {"execute", [&] { BTA_GATTC_ExecuteWrite(conn_, TRUE); }, "0:exec st=132 conn=" + c_},
      {"mtu", [&] { BTA_GATTC_ConfigureMTU(conn_, 185); }, "0:mtu st=132 conn=" + c_ + " mtu=23"},
      {"multiple read", [&] { BTA_GATTC_ReadMultiple(conn_, &multi, 0); },
       "0:read st=132 conn=" + c_ + " 180f/1 2a19/0 none/0 null"},
  };
  // Each refusal carries the ids of the refused request, not those of the outstanding write. The
  // refused MTU request reports 23, the value still in force, and not the 185 it asked for.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.call();
    EXPECT_EQ(Events(), Lines{k.event});
    EXPECT_TRUE(SentAtt().empty());
  }
  // Only now does the peer handle the saved write and its answer go back. The completion must
  // still name Battery Level 0, although several refused requests named other ids in between.
  PeerSends(*peer_.Handle(write[0]));
  EXPECT_EQ(Events(), Lines{"0:write st=0 conn=" + c_ + " 180f/0 2a19/0 none/0"});
  BTA_GATTC_ConfigureMTU(conn_, 185);  // the connection's MTU and status were left alone
  Pump();
  EXPECT_EQ(Events(), Lines{"0:mtu st=0 conn=" + c_ + " mtu=185"});
  EXPECT_FALSE(Traced("Freeing Linked Buf") || Traced("Buf Corrupted"));  // each answered message freed once
}

TEST_F(GattcCommandTest, NotificationsAndIndicationsReachRegisteredApplicationsOnly) {
  peer_.mtu_answer = 517;
  Connect();
  ASSERT_EQ(BTA_GATTC_RegisterForNotifications(cif_, kPeer, &kLevel0), BTA_GATT_OK);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(cif_, kPeer, &kLevel0), BTA_GATT_OK);  // already there
  const tBTA_GATTC_CHAR_DESCR_ID ccc = Descr(kLevel0, U16(0x2902));
  const UINT8 on[] = {0x01, 0x00};
  tBTA_GATT_UNFMT on_value = {2, const_cast<UINT8*>(on)};
  BTA_GATTC_WriteCharDescr(conn_, &ccc, BTA_GATTC_TYPE_WRITE, &on_value, 0);
  Pump();
  // Discards the completion of the descriptor write, so that the next check sees only the
  // notification.
  Events();

  // Twenty bytes is the most a notification can carry at the default MTU: 23 less one byte of
  // opcode and two of handle.
  Bytes v20(20);
  for (size_t i = 0; i < v20.size(); ++i) v20[i] = static_cast<UINT8>(i);
  PeerSends(peer_.Notification(0x0012, v20));
  EXPECT_EQ(Events(), Lines{"0:notif conn=" + c_ + " 180f/0 2a19/0 len=20 notify=1"});
  EXPECT_EQ(NotifValues().back(), v20);

  BTA_GATTC_ConfigureMTU(conn_, 517);
  Pump();
  EXPECT_EQ(Events(), Lines{"0:mtu st=0 conn=" + c_ + " mtu=517"});
  // The same limit after the exchange: 517 - 3 = 514 bytes.
  const Bytes v514(514, 0xA5);
  PeerSends(peer_.Notification(0x0012, v514));
  EXPECT_EQ(Events(), Lines{"0:notif conn=" + c_ + " 180f/0 2a19/0 len=514 notify=1"});
  EXPECT_EQ(NotifValues().back(), v514);

  // An indication waits for the application's confirmation.
  PeerSends(peer_.Notification(0x0012, {0x07}, true));
  EXPECT_EQ(Events(), Lines{"0:notif conn=" + c_ + " 180f/0 2a19/0 len=1 notify=0"});
  EXPECT_TRUE(SentAtt().empty());
  BTA_GATTC_SendIndConfirm(conn_, &kLevel0);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1E}}));

  // Nobody registered for Battery Level 1, and 0x0040 is not in the cache: indications are
  // confirmed at once, the notification is dropped.
  PeerSends(peer_.Notification(0x0022, {0x01}, true));
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1E}}));
  PeerSends(peer_.Notification(0x0040, {0x01}, true));
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1E}}));
  PeerSends(peer_.Notification(0x0022, {0x01}));
  EXPECT_TRUE(Events().empty());

  ASSERT_EQ(BTA_GATTC_DeregisterForNotifications(cif_, kPeer, &kLevel0), BTA_GATT_OK);
  // One deregistration was enough although the characteristic was registered twice, so the
  // repeated registration had not added a second entry, and this call finds nothing to remove.
  EXPECT_EQ(BTA_GATTC_DeregisterForNotifications(cif_, kPeer, &kLevel0), BTA_GATT_FAIL);
  PeerSends(peer_.Notification(0x0012, v20));
  EXPECT_TRUE(Events().empty());
}

TEST_F(GattcCommandTest, NotificationRegistrationsAreCheckedAndLimited) {
  // Nothing is connected in this test: registrations are kept per application and peer address and
  // are accepted before any link exists.
  const UINT8 cif = Register(0);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(cif, kPeer, nullptr), BTA_GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(static_cast<UINT8>(cif + 1), kPeer, &kLevel0),
            BTA_GATT_ILLEGAL_PARAMETER);
  for (UINT8 i = 0; i < 10; ++i) {
    // The instance number makes each id different. Repeating one id would return OK without using
    // up an entry, and the limit of ten would not be reached.
    const tBTA_GATTC_CHAR_ID c = Char(kBattery0, U16(0x2A19), i);
    EXPECT_EQ(BTA_GATTC_RegisterForNotifications(cif, kPeer, &c), BTA_GATT_OK);
  }
  const tBTA_GATTC_CHAR_ID eleventh = Char(kBattery0, U16(0x2A19), 10);
  EXPECT_EQ(BTA_GATTC_RegisterForNotifications(cif, kPeer, &eleventh), BTA_GATT_NO_RESOURCES);
  // An unknown interface is told apart from a missing registration, which gives BTA_GATT_FAIL.
  EXPECT_EQ(BTA_GATTC_DeregisterForNotifications(static_cast<UINT8>(cif + 1), kPeer, &kLevel0),
            BTA_GATT_ILLEGAL_PARAMETER);
}

TEST_F(GattcCommandTest, AnIndicationForAnApplicationWithoutABlockOpensItFirst) {
  Connect();
  // The second application registers for the value but never opens a connection; the link belongs
  // to the first one, which gets no event because it did not register.
  const UINT8 cif1 = Register(1);
  ASSERT_EQ(BTA_GATTC_RegisterForNotifications(cif1, kPeer, &kLevel1), BTA_GATT_OK);
  PeerSends(peer_.Notification(0x0022, {0x09}, true));
  const std::string c1 = std::to_string(Conn(cif1));
  // The open event must come first: it gives the application the connection id that it needs to
  // confirm the indication.
  EXPECT_EQ(Events(), (Lines{"1:open st=0 conn=" + c1 + " cif=" + std::to_string(cif1) + " t=2 mtu=23 B",
                             "1:notif conn=" + c1 + " 180f/1 2a19/0 len=1 notify=0"}));
}

TEST_F(GattcCommandTest, ServiceChangedIsConfirmedWhenTheThirdApplicationHasSeenItAndRediscovers) {
  const UINT8 cifs[] = {Register(0), Register(1), Register(2)};
  for (UINT8 cif : cifs) OpenAndDiscover(cif);
  // These are registrations for Battery Level only. Service Changed reaches the applications
  // without one, and these entries exist to show at the end that they are cleared.
  for (UINT8 cif : cifs) ASSERT_EQ(BTA_GATTC_RegisterForNotifications(cif, kPeer, &kLevel0), BTA_GATT_OK);
  ClearTraces();
  // The value is a handle range, 0x0001 to 0xFFFF, so the whole database is declared changed.
  PeerSends(peer_.Notification(0x0003, {0x01, 0x00, 0xFF, 0xFF}, true));
  EXPECT_EQ(Events(), (Lines{"0:srvc_chg B", "1:srvc_chg B", "2:srvc_chg B"}));
  // One confirmation, after the third application's turn.
  std::vector<std::string> order;
  {
    // Traces are also written by other threads, so the list is read under its lock.
    std::lock_guard<os::Mutex> g(TraceMu());
    for (const std::string& t : Traces()) {
      if (t.find("bta_gattc_process_srvc_chg_ind: clear notification") != std::string::npos) order.push_back("seen");
      if (t.find("GATTC_SendHandleValueConfirm conn_id=") != std::string::npos) order.push_back("confirm");
    }
  }
  // The peer may send its next indication once it has the confirmation, so there is a single one
  // and it waits until all three applications have been told.
  EXPECT_EQ(order, (Lines{"seen", "seen", "seen", "confirm"}));
  const std::vector<Bytes> sent = Pump();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x1E}));
  EXPECT_EQ(sent[1][0], 0x10);  // discovery again
  // The registrations for B went with it.
  PeerSends(peer_.Notification(0x0012, {0x01}));
  // Pump() has already run the new discovery, so the value is dropped for want of a registration
  // and not for an unknown handle. Applications must register again after a Service Changed.
  EXPECT_TRUE(Events().empty());
}

TEST_F(GattcCommandTest, ACommandCompletingWhileServiceChangedWaitsIsReportedAsFailed) {
  Connect();
  BTA_GATTC_ReadCharacteristic(conn_, &kLevel0, 0);
  // The read has gone out but is left unanswered, so the indication arrives in the middle of it.
  ASSERT_EQ(SentAtt(), (std::vector<Bytes>{{0x0A, 0x12, 0x00}}));
  PeerSends(peer_.Notification(0x0003, {0x01, 0x00, 0xFF, 0xFF}, true));
  EXPECT_EQ(Events(), Lines{"0:srvc_chg B"});
  // Only the confirmation goes out. Discovery needs requests of its own, and ATT allows one
  // outstanding request at a time, so it waits for the read to finish.
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1E}}));
  // The peer's read response with a good value, 0x55. It is still reported as 133 with no value,
  // because the handle it was read from may no longer mean the same characteristic.
  PeerSends({0x0B, 0x55});
  EXPECT_EQ(Events(), Lines{"0:read st=133 conn=" + c_ + " 180f/0 2a19/0 none/0 null"});
  EXPECT_TRUE(Traced("Discard all responses when service change indication is received."));
  const std::vector<Bytes> sent = Pump();
  ASSERT_FALSE(sent.empty());
  // With the read out of the way, the first PDU is the request that starts discovery again.
  EXPECT_EQ(sent[0][0], 0x10);
}

}  // namespace
}  // namespace gattc_test
