// The local database: handles, the attribute limits, the builders' encodings, SDP_ReadRecord's two
// forms, and the Device ID record with its vendor extension.
#include <cstring>
#include <functional>
#include <string>

#include "sdp_fixture.h"

namespace sdp_test {
namespace {

// These tests call the database's public functions and compare the raw bytes they leave in the
// record with hand-computed ones. Building goes through the SDP_Add calls and the Device ID calls.
// Checking goes through sdp_db_find_record, which exposes the attribute table and the pad, the
// shared byte area holding the values. The helpers return copies, so a result stays usable after
// the record changes or goes. The fixture runs sdp_init before each test, so handles and record
// counts start afresh.
class SdpDbTest : public SdpFixture {
 protected:
  // The stored value of an attribute, empty when absent.
  static Bytes Stored(UINT32 handle, UINT16 attr_id) {
    // An unknown handle, an absent attribute and a zero-length value all come back empty, so an
    // emptiness check cannot tell them apart.
    const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    if (p_rec == nullptr) return {};
    for (int i = 0; i < p_rec->num_attributes; ++i) {
      const tSDP_ATTRIBUTE& a = p_rec->attribute[i];
      if (a.id == attr_id) return Bytes(p_rec->value(a), p_rec->value(a) + a.len);
    }
    return {};
  }
  // The handle must exist, as the lookup is not checked for null. The count includes the handle
  // attribute that a new record already carries.
  static int NumAttrs(UINT32 handle) { return sdp_db_find_record(handle)->num_attributes; }
  // Returns the record without the unused leading byte. len goes in as the room and comes back as
  // the record's length, not counting that byte. The bytes mean something only when the result is
  // 0 or 1.
  static Bytes ReadRecord(UINT32 handle, INT32 room, INT32* p_result) {
    Bytes buf(static_cast<size_t>(room));
    INT32 len = room;
    *p_result = SDP_ReadRecord(handle, buf.data(), &len);
    // Result 1 means a two-byte sequence header that starts at buf[1]; result 0 means a three-byte
    // header that starts at buf[0].
    const size_t start = *p_result == 1 ? 1 : 0;
    return Bytes(buf.begin() + static_cast<long>(start), buf.begin() + static_cast<long>(start) + len);
  }
};

// The expected bytes leave out the outermost sequence header, because the record keeps that type
// and length in the attribute's own fields. Only headers of nested sequences appear.
TEST_F(SdpDbTest, BuildersStoreTheirEncodings) {
  struct Case {
    const char* name;
    UINT16 attr_id;
    std::function<BOOLEAN(UINT32)> build;
    Bytes stored;
  };
  const Case cases[] = {
      {"protocol list, L2CAP and RFCOMM channel 5", ATTR_ID_PROTOCOL_DESC_LIST,
       [](UINT32 h) {
         // The RFCOMM channel is written as a one-byte integer (0x08 0x05), so its inner sequence
         // is 3 + 2 = 5 bytes long. The other protocols' parameters in this table take two bytes,
         // even 0x001B, which would fit in one.
         tSDP_PROTOCOL_ELEM e[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {5}}};
         return SDP_AddProtocolList(h, 2, e);
       },
       {0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x05}},
      {"protocol list, two 16-bit parameters", ATTR_ID_PROTOCOL_DESC_LIST,
       [](UINT32 h) {
         tSDP_PROTOCOL_ELEM e = {0x0017, 2, {0x0103, 0x0104}};
         return SDP_AddProtocolList(h, 1, &e);
       },
       {0x35, 0x09, 0x19, 0x00, 0x17, 0x09, 0x01, 0x03, 0x09, 0x01, 0x04}},
      {"service class list", ATTR_ID_SERVICE_CLASS_ID_LIST,
       [](UINT32 h) {
         const UINT16 u[] = {0x1101, 0x1203};
         return SDP_AddServiceClassIdList(h, 2, u);
       },
       {0x19, 0x11, 0x01, 0x19, 0x12, 0x03}},
      {"profile descriptor", ATTR_ID_BT_PROFILE_DESC_LIST,
       [](UINT32 h) { return SDP_AddProfileDescriptorList(h, 0x1101, 0x0102); },
       {0x35, 0x06, 0x19, 0x11, 0x01, 0x09, 0x01, 0x02}},
      {"language base", ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST,
       [](UINT32 h) { return SDP_AddLanguageBaseAttrIDList(h, 0x656E, 0x006A, 0x0100); },
       {0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00}},
      {"additional protocol lists", ATTR_ID_ADDITION_PROTO_DESC_LISTS,
       [](UINT32 h) {
         // Each protocol here takes 2 header bytes, 3 for the UUID and 3 for the parameter, 8 in
         // all. Two of them make the list's length 0x10.
         tSDP_PROTO_LIST_ELEM l{};
         l.num_elems = 2;
         l.list_elem[0] = {UUID_PROTOCOL_L2CAP, 1, {0x001B}};
         l.list_elem[1] = {0x0017, 1, {0x0104}};
         return SDP_AddAdditionProtoLists(h, 1, &l);
       },
       {0x35, 0x10, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x1B, 0x35, 0x06, 0x19, 0x00, 0x17, 0x09, 0x01, 0x04}},
      {"UUID sequence", ATTR_ID_BROWSE_GROUP_LIST,
       [](UINT32 h) {
         const UINT16 u = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
         return SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &u);
       },
       {0x19, 0x10, 0x02}},
      {"sequence of mixed elements", 0x0311,
       [](UINT32 h) {
         // SDP_AddSequence copies values as given, so the UUID must already be in big-endian
         // order, unlike the UINT16 arrays passed to the UUID builders. Text gets a separate
         // length byte (0x25 0x03), while the UUID and the integer have their size in the type
         // byte.
         UINT8 uuid[] = {0x11, 0x01}, one[] = {0x05}, text[] = {'a', 'b', 'c'};
         const UINT8 types[] = {UUID_DESC_TYPE, UINT_DESC_TYPE, TEXT_STR_DESC_TYPE};
         const UINT8 lens[] = {2, 1, 3};
         UINT8* vals[] = {uuid, one, text};
         return SDP_AddSequence(h, 0x0311, 3, types, lens, vals);
       },
       {0x19, 0x11, 0x01, 0x08, 0x05, 0x25, 0x03, 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UINT32 h = SDP_CreateRecord();
    ASSERT_TRUE(c.build(h));
    EXPECT_EQ(Stored(h, c.attr_id), c.stored);
    // Index 0 is the handle attribute, whose ID 0x0000 sorts first, so the attribute just built is
    // at index 1.
    EXPECT_EQ(sdp_db_find_record(h)->attribute[1].type, DATA_ELE_SEQ_DESC_TYPE);
    SDP_DeleteRecord(h);
  }
}

TEST_F(SdpDbTest, ReadRecordWrapsInOneOrTwoByteSequence) {
  const UINT32 h = SDP_CreateRecord();
  const UINT16 spp = UUID_SERVCLASS_SERIAL_PORT;
  ASSERT_TRUE(SDP_AddServiceClassIdList(h, 1, &spp));
  INT32 result;
  // The body is 16 bytes (0x10): 3 for the ID and 5 for the value of the handle, then 3 and 5 for
  // the class list. With the two-byte header that makes 18.
  EXPECT_EQ(ReadRecord(h, 100, &result),
            (Bytes{0x35, 0x10, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19,
                   0x11, 0x01}));
  EXPECT_EQ(result, 1);

  // 300 bytes exceed what a one-byte length can express, which forces two-byte lengths on both the
  // name and the whole record.
  const std::string name(300, 'n');
  ASSERT_TRUE(SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, 300,
                               reinterpret_cast<const UINT8*>(name.data())));
  const Bytes big = ReadRecord(h, 600, &result);
  EXPECT_EQ(result, 0);
  // Header 3, handle 8, class list 8, then the name's ID and text header 6 and its 300 characters.
  // The body is 322 bytes, the 0x0142 in the outer header.
  ASSERT_EQ(big.size(), 3u + 8 + 8 + 6 + 300);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 3), (Bytes{0x36, 0x01, 0x42}));
  EXPECT_EQ(Bytes(big.end() - 306, big.end() - 300), (Bytes{0x09, 0x01, 0x00, 0x26, 0x01, 0x2C}));

  // A buffer too small for the long name leaves it out.
  EXPECT_EQ(ReadRecord(h, 100, &result).size(), 18u);
  EXPECT_EQ(result, 1);
  Bytes small(10);
  INT32 len = 10;
  // The only record is h, so h + 1 is an unknown handle.
  EXPECT_EQ(SDP_ReadRecord(h + 1, small.data(), &len), -1);
  EXPECT_EQ(SDP_ReadRecord(h, nullptr, &len), -1);
}

// A new handle is one above that of the last record in the table. A gap in the middle is therefore
// not refilled, but the handle of a deleted last record is given out again.
TEST_F(SdpDbTest, HandlesFollowTheLastRecord) {
  EXPECT_EQ(SDP_CreateRecord(), 0x00010000u);
  EXPECT_EQ(SDP_CreateRecord(), 0x00010001u);
  EXPECT_EQ(SDP_CreateRecord(), 0x00010002u);
  ASSERT_TRUE(SDP_DeleteRecord(0x00010001));
  EXPECT_EQ(SDP_CreateRecord(), 0x00010003u);

  // Handle 0 deletes all records, after which numbering restarts at 0x00010000.
  ASSERT_TRUE(SDP_DeleteRecord(0));
  SDP_CreateRecord();
  SDP_CreateRecord();
  SDP_CreateRecord();
  ASSERT_TRUE(SDP_DeleteRecord(0x00010002));
  EXPECT_EQ(SDP_CreateRecord(), 0x00010002u);
  EXPECT_FALSE(SDP_DeleteRecord(0x00020000));

  // The database holds 46: the 47th is refused until one goes.
  SDP_DeleteRecord(0);
  for (int i = 0; i < SDP_MAX_RECORDS; ++i) ASSERT_NE(SDP_CreateRecord(), 0u);
  EXPECT_EQ(SDP_CreateRecord(), 0u);
  ASSERT_TRUE(SDP_DeleteRecord(0x00010005));
  // The freed slot is used but its handle is not: the last record still has 0x0001002D, so the new
  // one gets 0x0001002E.
  EXPECT_EQ(SDP_CreateRecord(), 0x00010000u + SDP_MAX_RECORDS);
}

TEST_F(SdpDbTest, AttributeAndPadLimits) {
  const UINT32 h = SDP_CreateRecord();
  const UINT8 v[2] = {0x12, 0x34};
  // Starts at 1 because the handle attribute already takes one place; these 24 bring the record to
  // its limit of 25.
  for (UINT16 id = 1; id < SDP_MAX_REC_ATTR; ++id) ASSERT_TRUE(SDP_AddAttribute(h, id, UINT_DESC_TYPE, 2, v));
  EXPECT_FALSE(SDP_AddAttribute(h, 0x0400, UINT_DESC_TYPE, 2, v)) << "26th attribute";
  // Replacing keeps the count and takes the new value.
  const UINT8 w[4] = {1, 2, 3, 4};
  // A full record still accepts an ID it already has, even with a longer value.
  EXPECT_TRUE(SDP_AddAttribute(h, 7, UINT_DESC_TYPE, 4, w));
  EXPECT_EQ(NumAttrs(h), SDP_MAX_REC_ATTR);
  EXPECT_EQ(Stored(h, 7), (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(SDP_AddAttribute(h, 8, UINT_DESC_TYPE, 2, nullptr)) << "no value";

  // A fresh record's pad holds the 4-byte handle: a text is cut to the rest, a sequence refused.
  const UINT32 h2 = SDP_CreateRecord();
  const Bytes text(450, 't');
  // Cut text may fill the pad completely, 4 + 396 = 400. Cutting a sequence could split an element
  // and leave its length wrong, so a sequence must fit whole.
  EXPECT_TRUE(SDP_AddAttribute(h2, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, 450, text.data()));
  EXPECT_EQ(Stored(h2, ATTR_ID_SERVICE_NAME).size(), 396u);
  EXPECT_NE(Trace().find("SDP_AddAttribute: attr_len:450 too long. truncate to (396)"), std::string::npos);
  const UINT32 h3 = SDP_CreateRecord();
  EXPECT_FALSE(SDP_AddAttribute(h3, 0x0300, DATA_ELE_SEQ_DESC_TYPE, 450, text.data()));
  EXPECT_EQ(NumAttrs(h3), 1);
  // The fit test is strict: 395 bytes fill the pad to 399, one more byte does not fit.
  EXPECT_FALSE(SDP_AddAttribute(h3, 0x0300, DATA_ELE_SEQ_DESC_TYPE, 396, text.data()));
  EXPECT_TRUE(SDP_AddAttribute(h3, 0x0300, DATA_ELE_SEQ_DESC_TYPE, 395, text.data()));

  // 100 UUIDs: the elements stay within 253 bytes.
  UINT16 uuids[100];
  for (int i = 0; i < 100; ++i) uuids[i] = static_cast<UINT16>(0x1100 + i);
  const UINT32 h4 = SDP_CreateRecord();
  // The return value is TRUE even though UUIDs were dropped; only the trace tells. Each takes 3
  // bytes, so 84 make 252 and an 85th would reach 255.
  EXPECT_TRUE(SDP_AddUuidSequence(h4, 0x0301, 100, uuids));
  EXPECT_EQ(Stored(h4, 0x0301).size(), 84u * 3);
  EXPECT_NE(Trace().find("SDP_AddUuidSequence - too long, add 84 uuids of 100"), std::string::npos);
}

// A replacement must be checked before the old value is removed, or a refusal would lose it. Each
// row starts with 4 bytes of handle and 10 of old value in the pad.
TEST_F(SdpDbTest, ARefusedReplacementKeepsTheOldValue) {
  const Bytes old = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Bytes fresh(450, 's');
  struct Case {
    const char* name;
    UINT8 type;
    UINT32 len;
    const UINT8* p_val;
    bool added;
    size_t stored;  // when added
  } cases[] = {
      {"a sequence past the pad", DATA_ELE_SEQ_DESC_TYPE, 396, fresh.data(), false, 0},
      {"no value", DATA_ELE_SEQ_DESC_TYPE, 2, nullptr, false, 0},
      {"a sequence that fits once the old value goes", DATA_ELE_SEQ_DESC_TYPE, 395, fresh.data(), true, 395},
      {"a text cut to the room the old value leaves", TEXT_STR_DESC_TYPE, 450, fresh.data(), true, 396},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UINT32 h = SDP_CreateRecord();
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0300, DATA_ELE_SEQ_DESC_TYPE, 10, old.data()));
    EXPECT_EQ(SDP_AddAttribute(h, 0x0300, c.type, c.len, c.p_val), c.added);
    EXPECT_EQ(NumAttrs(h), 2);
    EXPECT_EQ(Stored(h, 0x0300), c.added ? Bytes(fresh.begin(), fresh.begin() + static_cast<long>(c.stored)) : old);
    // Refusal leaves the pad at 14. The accepted sequence ends at 4 + 395 = 399, which is possible
    // only because the old 10 bytes are given back: 14 + 395 would be 409.
    EXPECT_EQ(sdp_db_find_record(h)->free_pad_ptr, 4u + (c.added ? c.stored : old.size()));
    SDP_DeleteRecord(h);
  }
}

TEST_F(SdpDbTest, AddSequenceDropsWhatPassesTheLimit) {
  const UINT32 h = SDP_CreateRecord();
  std::vector<UINT8> big(200, 0xAB);
  UINT8* vals[] = {big.data(), big.data()};
  const UINT8 types[] = {TEXT_STR_DESC_TYPE, TEXT_STR_DESC_TYPE};
  const UINT8 lens[] = {200, 200};
  // Each element is 2 header bytes plus 200 of text. The first fits at 202, the second would make
  // 404 and is dropped, yet the call succeeds.
  EXPECT_TRUE(SDP_AddSequence(h, 0x0302, 2, types, lens, vals));
  EXPECT_EQ(Stored(h, 0x0302).size(), 202u);
  EXPECT_NE(Trace().find("SDP_AddSequence - too long, add 1 elements of 2"), std::string::npos);
  // Lengths are passed as UINT8, so 255 is the longest element a caller can ask for. With no
  // element fitting, the call fails instead of storing an empty sequence.
  const UINT8 huge_len[] = {255};
  std::vector<UINT8> huge(255, 1);
  UINT8* hv[] = {huge.data()};
  EXPECT_FALSE(SDP_AddSequence(h, 0x0303, 1, types, huge_len, hv));  // 257 bytes with its header
  EXPECT_NE(Trace().find("SDP_AddSequence - too long(attribute is not added)!!"), std::string::npos);
  EXPECT_TRUE(Stored(h, 0x0303).empty());
}

// Values lie in the pad in the order they were added, not in ID order: 0x0300 at 4, 0x0100 at 7,
// 0x0200 at 12. Deleting 0x0100 must move only 0x0200 down, to 7, so offsets are adjusted by
// position in the pad and not by place in the table.
TEST_F(SdpDbTest, DeletingAnAttributeClosesTheGap) {
  const UINT32 h = SDP_CreateRecord();
  const UINT8 a[] = {1, 2, 3}, b[] = {4, 5, 6, 7, 8}, c[] = {9, 10};
  SDP_AddAttribute(h, 0x0300, TEXT_STR_DESC_TYPE, 3, a);
  SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 5, b);
  SDP_AddAttribute(h, 0x0200, TEXT_STR_DESC_TYPE, 2, c);
  ASSERT_TRUE(SDP_DeleteAttribute(h, 0x0100));
  EXPECT_FALSE(SDP_DeleteAttribute(h, 0x0100));
  EXPECT_EQ(Stored(h, 0x0300), (Bytes{1, 2, 3}));
  EXPECT_EQ(Stored(h, 0x0200), (Bytes{9, 10}));
  EXPECT_EQ(sdp_db_find_record(h)->free_pad_ptr, 4u + 3 + 2);
  EXPECT_NE(Trace().find("Deleting attr_id 0x0100 for handle 0x10000"), std::string::npos);
  // IDs stay sorted.
  EXPECT_EQ(sdp_db_find_record(h)->attribute[1].id, 0x0200);
}

TEST_F(SdpDbTest, DeviceIdRecord) {
  tSDP_DI_RECORD di{};
  di.vendor = 0x1234;
  di.vendor_id_source = 2;
  di.product = 0x5678;
  di.version = 0x0100;
  di.primary_record = TRUE;
  std::strcpy(di.service_description, "desc");
  UINT32 handle = 0;
  ASSERT_EQ(SDP_SetLocalDiRecord(&di, &handle), SDP_SUCCESS);
  EXPECT_EQ(Stored(handle, ATTR_ID_SERVICE_CLASS_ID_LIST), (Bytes{0x19, 0x12, 0x00}));
  EXPECT_EQ(Stored(handle, ATTR_ID_SPECIFICATION_ID), (Bytes{0x01, 0x03}));
  // Strings are stored with their terminating NUL, which is why a full array without one is
  // refused further down.
  EXPECT_EQ(Stored(handle, ATTR_ID_SERVICE_DESCRIPTION), (Bytes{'d', 'e', 's', 'c', 0}));
  EXPECT_TRUE(Stored(handle, ATTR_ID_CLIENT_EXE_URL).empty());
  EXPECT_EQ(Stored(handle, ATTR_ID_PRIMARY_RECORD), (Bytes{1}));

  tSDP_DI_GET_RECORD got{};
  // Zero asks for the primary record; its handle is written back. An unknown handle is reset to 0
  // on failure.
  UINT32 which = 0;
  ASSERT_EQ(SDP_GetLocalDiRecord(&got, &which), SDP_SUCCESS);
  EXPECT_EQ(which, handle);
  EXPECT_EQ(got.spec_id, SDP_DI_SPEC_ID);
  EXPECT_EQ(got.rec.vendor, 0x1234);
  EXPECT_EQ(got.rec.vendor_id_source, 2);
  EXPECT_EQ(got.rec.product, 0x5678);
  EXPECT_EQ(got.rec.version, 0x0100);
  EXPECT_EQ(got.rec.primary_record, 1);
  EXPECT_STREQ(got.rec.service_description, "desc");
  which = 0x00020000;
  EXPECT_EQ(SDP_GetLocalDiRecord(&got, &which), SDP_NO_DI_RECORD_FOUND);
  EXPECT_EQ(which, 0u);

  // A second primary record reuses the first.
  UINT32 again = 0;
  ASSERT_EQ(SDP_SetLocalDiRecord(&di, &again), SDP_SUCCESS);
  EXPECT_EQ(again, handle);
  EXPECT_EQ(sdp_cb.server_db.num_records, 1);

  // A string without room for its NUL: refused, and the record goes with it.
  std::memset(di.documentation_url, 'u', sizeof(di.documentation_url));
  // Not primary, so the call creates a second record instead of reusing the first. Its removal on
  // failure leaves the count at 1 and the primary record in place.
  di.primary_record = FALSE;
  EXPECT_EQ(SDP_SetLocalDiRecord(&di, &again), SDP_DI_REG_FAILED);
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(sdp_cb.server_db.num_records, 1);
  EXPECT_EQ(SDP_SetLocalDiRecord(nullptr, &again), SDP_ILLEGAL_PARAMETER);
  SDP_DeleteRecord(0);
  for (int i = 0; i < SDP_MAX_RECORDS; ++i) SDP_CreateRecord();
  // With the URL valid again, the full database is what makes the next call fail.
  std::memset(di.documentation_url, 0, sizeof(di.documentation_url));
  EXPECT_EQ(SDP_SetLocalDiRecord(&di, &again), SDP_NO_RESOURCES);
}

TEST_F(SdpDbTest, VendorExtension) {
  // The PIN attribute goes into the extension's record, so that record must have been created
  // first.
  EXPECT_FALSE(VOR_ExtAddPinCode());
  ASSERT_TRUE(VOR_ExtCreateRecord());
  const UINT32 h = sdp_cb.server_db.di_primary_handle;
  ASSERT_NE(h, 0u);
  EXPECT_EQ(Stored(h, ATTR_ID_VENDOR_ID), (Bytes{0x0D, 0x2E}));
  EXPECT_EQ(Stored(h, ATTR_ID_VENDOR_ID_SOURCE), (Bytes{0x00, 0x01}));
  EXPECT_EQ(Stored(h, ATTR_ID_BROWSE_GROUP_LIST), (Bytes{0x19, 0x10, 0x02}));
  EXPECT_EQ(Stored(h, ATTR_ID_VENDOR_EXT_1), (Bytes{0x00, 0x01}));
  ASSERT_TRUE(VOR_ExtAddPinCode());
  EXPECT_EQ(Stored(h, ATTR_ID_VENDOR_EXT_PIN), (Bytes{0, 0, 0, 0}));
  // Once there, the record is reused.
  ASSERT_TRUE(VOR_ExtCreateRecord());
  EXPECT_EQ(sdp_cb.server_db.num_records, 1);

  SDP_DeleteRecord(0);
  // The vendor ID is held outside the record and goes into records created after this call.
  VOR_ExtSetVendorId(0x0042);
  const UINT32 shown = vor_sdp_show_ext(nullptr, "shown");
  ASSERT_NE(shown, 0u);
  EXPECT_EQ(Stored(shown, ATTR_ID_VENDOR_ID), (Bytes{0x00, 0x42}));
  EXPECT_EQ(Stored(shown, ATTR_ID_PRODUCT_ID), (Bytes{0x12, 0x34}));
  EXPECT_EQ(Stored(shown, ATTR_ID_SERVICE_DESCRIPTION), (Bytes{'s', 'h', 'o', 'w', 'n', 0}));
  sdp_init();
  EXPECT_EQ(SDP_SetLocalDiRecord(nullptr, nullptr), SDP_ILLEGAL_PARAMETER);
  EXPECT_TRUE(VOR_ExtCreateRecord());
  EXPECT_EQ(Stored(sdp_cb.server_db.di_primary_handle, ATTR_ID_VENDOR_ID), (Bytes{0x00, 0x42})) << "kept by sdp_init";
  // Since sdp_init keeps the vendor ID, the fixture's setup would not restore it, and later tests
  // in this process would see 0x0042.
  VOR_ExtSetVendorId(VOR_EXT_DEFAULT_VENDOR_ID);
}

// Letters are compared in lower case: "b" against "A" gives 1, where the raw codes would differ by
// 33. The difference is returned as UINT16, so -1 appears as 0xFFFF. Comparison ends at the NUL
// even when n is larger.
TEST(SdpHelpers, StrnicmpAndTraceLevel) {
  struct Case {
    const char* a;
    const char* b;
    UINT32 n;
    UINT16 result;
  } cases[] = {
      {"VCard", "vcARD", 5, 0}, {"abc", "abd", 3, static_cast<UINT16>(-1)}, {"abc", "abd", 2, 0},
      {"ab", "ab", 10, 0},      {"b", "A", 1, 1},                           {"a", "", 1, 'a'},
  };
  for (const Case& c : cases) EXPECT_EQ(bta_op_strnicmp(c.a, c.b, c.n), c.result) << c.a << " " << c.b;
  sdp_cb.trace_level = 5;
  // 0xFF reads the current level; another value such as 2 sets it and is returned.
  EXPECT_EQ(SDP_SetTraceLevel(0xFF), 5);
  EXPECT_EQ(SDP_SetTraceLevel(2), 2);
}

}  // namespace
}  // namespace sdp_test
