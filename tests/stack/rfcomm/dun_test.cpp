// The DUN library on the RFCOMM fixture with SDP: the records it builds, its ports and their
// security, and finding a service on a peer whose SDP answers the test plays.
#include <string>
#include <vector>

#include "rfc_fixture.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/rfcomm/dun_api.h"
#include "stack/sdp/sdp_int.h"

namespace rfc_test {
namespace {

constexpr UINT16 kSdpPeerCid = 0x0071;

struct Found {
  BOOLEAN found;
  UINT8 scn;
  std::string name;
  UINT16 options;
};
std::vector<Found>& FindCalls() {
  static std::vector<Found> calls;
  return calls;
}
void OnFound(BOOLEAN found, UINT8 scn, const char* p_name, UINT16 name_len, UINT16 options) {
  FindCalls().push_back({found, scn, std::string(p_name, name_len), options});
}

// SDP data elements, big-endian.
Bytes Be16(UINT16 v) { return {static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)}; }
Bytes Seq(const Bytes& content) {
  Bytes b{0x35, static_cast<UINT8>(content.size())};
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
Bytes Uuid16(UINT16 v) { return testsupport::Cat({{0x19}, Be16(v)}); }
Bytes Attr(UINT16 id, const Bytes& value) { return testsupport::Cat({{0x09}, Be16(id), value}); }
Bytes Bool(bool v) { return {0x28, static_cast<UINT8>(v ? 1 : 0)}; }

class DunTest : public RfcFixture {
 protected:
  void SetUp() override {
    RfcFixture::SetUp();
    sdp_init();
    DUN_Init();
    FindCalls().clear();
  }

  // Attribute IDs of a local record, in order.
  static std::vector<UINT16> AttrIds(UINT32 handle) {
    std::vector<UINT16> ids;
    const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    for (UINT16 i = 0; p_rec != nullptr && i < p_rec->num_attributes; ++i) ids.push_back(p_rec->attribute[i].id);
    return ids;
  }
  static Bytes AttrValue(UINT32 handle, UINT16 id) {
    const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    for (UINT16 i = 0; p_rec != nullptr && i < p_rec->num_attributes; ++i) {
      const tSDP_ATTRIBUTE& a = p_rec->attribute[i];
      if (a.id == id) return Bytes(p_rec->value(a), p_rec->value(a) + a.len);
    }
    return {};
  }

  // The peer accepts our SDP channel, answers the search with `records` (one response, no
  // continuation), and the channel closes.
  void PeerAnswers(const Bytes& records) {
    UINT8 id = 0;
    UINT16 our_cid = 0;
    for (const auto& s : SentSigs()) {
      if (s.code == L2CAP_CMD_CONN_REQ && U16(s.data, 0) == SDP_PSM) {
        id = s.id;
        our_cid = U16(s.data, 2);
      }
    }
    ASSERT_NE(our_cid, 0);
    PeerConnRsp(id, our_cid, 0, kSdpPeerCid);
    PeerConfigReq(our_cid, 672);
    PeerConfigRsp(our_cid);
    const Bytes list = Seq(records);
    Bytes params = Be16(static_cast<UINT16>(list.size()));
    params.insert(params.end(), list.begin(), list.end());
    params.push_back(0x00);
    Bytes pdu = testsupport::Cat({{0x07}, Be16(0), Be16(static_cast<UINT16>(params.size())), params});
    PeerFrame(our_cid, pdu);
    for (const auto& s : SentSigs()) {
      if (s.code != L2CAP_CMD_DISC_REQ) continue;
      Bytes rsp;
      Put16(rsp, kSdpPeerCid);
      Put16(rsp, our_cid);
      PeerSig({{L2CAP_CMD_DISC_RSP, s.id, rsp}});
    }
  }

  std::vector<UINT64> memory_ = std::vector<UINT64>(500);
  tSDP_DISCOVERY_DB* Db() { return reinterpret_cast<tSDP_DISCOVERY_DB*>(memory_.data()); }
};

TEST_F(DunTest, RecordsByServiceClass) {
  struct Row {
    UINT16 uuid;
    UINT8 options;
    std::vector<UINT16> attrs;
    Bytes profile;  // the profile descriptor list, empty when absent
  };
  // Values as the record keeps them: inside the attribute's outer sequence.
  const Bytes profile_1103 = Seq(testsupport::Cat({Uuid16(0x1103), {0x09, 0x01, 0x02}}));
  const Bytes profile_1101 = Seq(testsupport::Cat({Uuid16(0x1101), {0x09, 0x01, 0x02}}));
  const Row rows[] = {
      {0x1111, 0x0B, {0x0000, 0x0001, 0x0004, 0x0005, 0x0100, 0x0302, 0x0303, 0x0304, 0x0305}, {}},
      {0x1103, 0x01, {0x0000, 0x0001, 0x0004, 0x0005, 0x0009, 0x0100, 0x0305}, profile_1103},
      {0x1101, 0x0F, {0x0000, 0x0001, 0x0004, 0x0005, 0x0009, 0x0100}, profile_1101},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uuid);
    const UINT32 handle = SDP_CreateRecord();
    ASSERT_FALSE(DUN_AddRecord(row.uuid, "Modem", 3, row.options, handle));
    EXPECT_EQ(AttrIds(handle), row.attrs);
    EXPECT_EQ(testsupport::Hex(AttrValue(handle, 0x0009)), testsupport::Hex(row.profile));
    EXPECT_EQ(testsupport::Hex(AttrValue(handle, 0x0004)),
              testsupport::Hex(testsupport::Cat({Seq(Uuid16(0x0100)), Seq(testsupport::Cat({Uuid16(0x0003), {0x08, 3}}))})));
    const Bytes name = AttrValue(handle, 0x0100);
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("Modem", 6));
  }
  // Fax: class 1 and class 2 set, class 2.0 not; audio feedback set.
  const UINT32 fax = SDP_CreateRecord();
  ASSERT_FALSE(DUN_AddRecord(0x1111, nullptr, 4, DUN_OPTIONS_AUDIO | DUN_OPTIONS_FAX_CLASS1 | DUN_OPTIONS_FAX_CLASS2, fax));
  EXPECT_EQ(AttrValue(fax, 0x0302), Bytes{1});
  EXPECT_EQ(AttrValue(fax, 0x0303), Bytes{0});
  EXPECT_EQ(AttrValue(fax, 0x0304), Bytes{1});
  EXPECT_EQ(AttrValue(fax, 0x0305), Bytes{1});
  EXPECT_TRUE(AttrValue(fax, 0x0100).empty()) << "no name given";
  // A record that does not exist takes nothing.
  EXPECT_TRUE(DUN_AddRecord(0x1103, "Modem", 3, 0, 0x7FFFFFFF));
}

TEST_F(DunTest, PortsAndTheirSecurity) {
  UINT16 server = 0;
  ASSERT_FALSE(DUN_Listen(0x1103, "Dial-up", 2, 0, BTM_SEC_IN_AUTHENTICATE, &server, nullptr));
  EXPECT_TRUE(rfc_cb.port[server - 1].is_server);
  EXPECT_EQ(rfc_cb.port[server - 1].default_signal_state, 0x03);
  // A client whose port cannot be made fails after its security record went in.
  UINT16 client = 0;
  EXPECT_TRUE(DUN_Connect(0x1111, kPeer, 31, 0, BTM_SEC_OUT_AUTHENTICATE, &client, nullptr));
  bool fax_record = false;
  for (const tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) {
    if (r.service_id == 9 && r.psm == BT_PSM_RFCOMM && r.orig_mx_chan_id == 31) fax_record = true;
  }
  EXPECT_TRUE(fax_record);
  EXPECT_FALSE(DUN_Shutdown(server));
  EXPECT_FALSE(rfc_cb.port[server - 1].in_use);
  EXPECT_TRUE(DUN_Close(0));
  EXPECT_TRUE(DUN_Shutdown(27));
}

TEST_F(DunTest, FindServiceSkipsARecordWithoutRfcomm) {
  LegacyLink();
  ASSERT_FALSE(DUN_FindService(0x1111, kPeer, Db(), 4000, OnFound));
  EXPECT_TRUE(DUN_FindService(0x1103, kPeer, Db(), 4000, OnFound)) << "one search at a time";
  const Bytes no_rfcomm = Seq(testsupport::Cat(
      {Attr(0x0001, Seq(Uuid16(0x1111))), Attr(0x0004, Seq(Seq(Uuid16(0x0100)))),
       Attr(0x0100, {0x25, 0x04, 'N', 'o', 'n', 'e'})}));
  const Bytes fax = Seq(testsupport::Cat(
      {Attr(0x0001, Seq(Uuid16(0x1111))),
       Attr(0x0004, Seq(testsupport::Cat({Seq(Uuid16(0x0100)), Seq(testsupport::Cat({Uuid16(0x0003), {0x08, 7}}))}))),
       Attr(0x0100, {0x25, 0x03, 'F', 'a', 'x'}), Attr(0x0302, Bool(true)), Attr(0x0303, Bool(false)),
       Attr(0x0305, Bool(true))}));
  PeerAnswers(testsupport::Cat({no_rfcomm, fax}));
  ASSERT_EQ(FindCalls().size(), 1u);
  const Found& f = FindCalls()[0];
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.scn, 7);
  EXPECT_EQ(f.name, "Fax");
  EXPECT_EQ(f.options, DUN_OPTIONS_FAX_CLASS1 | DUN_OPTIONS_AUDIO);

  // Nothing of the class: not found; the library is free for the next search.
  FindCalls().clear();
  SentLog().clear();
  ASSERT_FALSE(DUN_FindService(0x1103, kPeer, Db(), 4000, OnFound));
  PeerAnswers(no_rfcomm);
  ASSERT_EQ(FindCalls().size(), 1u);
  EXPECT_FALSE(FindCalls()[0].found);
  EXPECT_EQ(FindCalls()[0].scn, 0);
  EXPECT_EQ(FindCalls()[0].name, "");
  // A database too small to start with refuses at once.
  EXPECT_TRUE(DUN_FindService(0x1103, kPeer, Db(), 16, OnFound));
}

}  // namespace
}  // namespace rfc_test
