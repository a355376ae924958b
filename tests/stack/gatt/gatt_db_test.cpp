// The server's attribute database: where services start, what is saved and queued as new, the
// built-in GATT service at handles 1-3, the declarations' stored values, the read and write
// permission checks, the SDP record of a service offered over BR/EDR, and deregistration.
#include <gtest/gtest.h>

#include "stack/sdp/sdp_int.h"
#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

// The save callback is a plain function pointer and its lambda can capture nothing, so the log is
// a static. It outlives a test, which is why SetUp clears it.
std::vector<std::pair<bool, tGATT_HANDLE_RANGE>>& Saved() {
  static std::vector<std::pair<bool, tGATT_HANDLE_RANGE>> v;
  return v;
}

class GattDbTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    Saved().clear();
    tGATT_NV_CALLOUTS nv{};
    // Logs true for a range saved and false for one removed, with a copy of the range.
    nv.p_nv_save_callback = [](BOOLEAN add, tGATT_HANDLE_RANGE* p) { Saved().emplace_back(add != 0, *p); };
    ASSERT_TRUE(GATTS_NVRegister(&nv));
  }
  static int PendingCount() {
    int n = 0;
    for (void* p = GKI_getfirst(&gatt_cb.pending_new_srv_start_q); p != nullptr; p = GKI_getnext(p)) ++n;
    return n;
  }
  // Reads with no security flags and no key, which suits declarations. The record is looked up by
  // handle, and only a started service has one.
  static Bytes ReadStored(UINT16 handle, BOOLEAN is_long = FALSE) {
    const UINT8 idx = gatt_sr_service_index_of(handle);
    EXPECT_LT(idx, GATT_MAX_SR_PROFILES);
    tGATT_ATTR* p_attr = gatts_find_attr(gatt_cb.sr_reg[idx].p_db, handle);
    EXPECT_NE(p_attr, nullptr);
    UINT8 buf[32];
    UINT8* p = buf;
    UINT16 len = 0;
    // p is passed by address and may be moved on, so the result is taken from buf and len.
    EXPECT_EQ(read_attr_value(p_attr, 0, &p, is_long, sizeof(buf), &len, 0, 0), GATT_SUCCESS);
    return Bytes(buf, buf + len);
  }
};

// New services stack upwards from 40: 8 handles take 40-47 and the next 10 take 48-57. 0x1800 has
// a place of its own at 20.
TEST_F(GattDbTest, ServicesStartWhereTheirKindAndTheReservedRangesSay) {
  const tBT_UUID a = U16Uuid(0x180F), b = U16Uuid(0x180A), gap = U16Uuid(0x1800);
  EXPECT_EQ(GATTS_CreateService(p_if_, &a, 0, 8, TRUE), 40);
  EXPECT_EQ(GATTS_CreateService(p_if_, &b, 0, 10, TRUE), 48);
  EXPECT_EQ(Saved().size(), 2u);
  EXPECT_EQ(PendingCount(), 2);
  EXPECT_EQ(GATTS_CreateService(q_if_, &gap, 0, 4, TRUE), 20);
  EXPECT_EQ(Saved().size(), 2u);  // neither saved nor queued as new
  EXPECT_EQ(PendingCount(), 2);
  // The same application, UUID and instance get the same range again.
  EXPECT_EQ(GATTS_CreateService(p_if_, &a, 0, 8, TRUE), 40);
  // Another instance counts as another service, so it gets new handles, from 48 + 10 = 58.
  EXPECT_EQ(GATTS_CreateService(p_if_, &a, 1, 2, TRUE), 58);
  // A range restored from NV is honoured by the next new service.
  tGATT_HANDLE_RANGE restored{};
  // 0x0100-0x0110 is 17 handles, held for application Q and service 0x1812. The next new service
  // goes above it, at 0x0111, and Q's own request for 0x11 handles gets 0x0100 back.
  restored.app_uuid128 = kAppQ;
  restored.svc_uuid = U16Uuid(0x1812);
  restored.s_handle = 0x0100;
  restored.e_handle = 0x0110;
  restored.is_primary = TRUE;
  ASSERT_TRUE(GATTS_AddHandleRange(&restored));
  const tBT_UUID c = U16Uuid(0x1813);
  EXPECT_EQ(GATTS_CreateService(p_if_, &c, 0, 4, TRUE), 0x0111);
  const tBT_UUID hid = U16Uuid(0x1812);
  EXPECT_EQ(GATTS_CreateService(q_if_, &hid, 0, 0x11, TRUE), 0x0100);
  // Handles run out at 0xFFFF; an unregistered application gets nothing.
  const tBT_UUID d = U16Uuid(0x1814);
  // The highest range ends at 0x0114, so 0xFFFF more handles cannot fit; the answer is 0, not a
  // wrapped start handle.
  EXPECT_EQ(GATTS_CreateService(p_if_, &d, 0, 0xFFFF, TRUE), 0);
  EXPECT_EQ(GATTS_CreateService(19, &d, 0, 4, TRUE), 0);
  // The block list runs in descending start order.
  UINT16 prev = 0xFFFF;
  // The compare is strict, so it also catches a second block for a range that was asked for twice.
  for (tGATT_HANDLE_BLOCK* p = gatt_cb.hdl_list_info.p_first; p != nullptr; p = p->p_next) {
    EXPECT_LT(p->asgn_range.s_handle, prev);
    prev = p->asgn_range.s_handle;
  }
}

TEST_F(GattDbTest, BuiltInServiceAndDeclarationValues) {
  EXPECT_EQ(gatt_cb.srv_chg_handle, 3);
  EXPECT_TRUE(gatt_cb.sr_reg[0].in_use);
  EXPECT_EQ(gatt_cb.sr_reg[0].s_hdl, 1);
  // Five handles are reserved but three are filled: the service declaration, the characteristic
  // declaration and its value.
  EXPECT_EQ(gatt_cb.sr_reg[0].e_hdl, 5);
  EXPECT_EQ(ReadStored(1), (Bytes{0x01, 0x18}));
  EXPECT_EQ(ReadStored(2), (Bytes{0x20, 0x03, 0x00, 0x05, 0x2A}));
  tGATT_ATTR* p_value = gatts_find_attr(gatt_cb.sr_reg[0].p_db, 3);
  ASSERT_NE(p_value, nullptr);
  // The value has the indicate property alone (0x20), so a peer may neither read it nor write it.
  EXPECT_EQ(gatts_read_perm_check(p_value, FALSE, 0, 0), GATT_READ_NOT_PERMIT);
  EXPECT_EQ(gatts_write_attr_perm_check(gatt_cb.sr_reg[0].p_db, 0x12, 3, 0, nullptr, 0, 0, 0), GATT_WRITE_NOT_PERMIT);
  EXPECT_EQ(gatts_find_attr(gatt_cb.sr_reg[0].p_db, 4), nullptr);
  GATTS_StopService(1);  // record 0 runs for good
  EXPECT_TRUE(gatt_cb.sr_reg[0].in_use);

  // An application service with an include, a 128-bit characteristic and a descriptor.
  const tBT_UUID inc = U16Uuid(0x180A), svc = U16Uuid(0x180F);
  // Gets 40-43, which come back as 0x28 and 0x2B in the include value below. It is never started,
  // so it has no place in the service list.
  const UINT16 s_inc = GATTS_CreateService(p_if_, &inc, 0, 4, FALSE);
  const UINT16 s = GATTS_CreateService(p_if_, &svc, 0, 10, TRUE);
  // The service declaration is at s, so the include gets s + 1. A characteristic takes two
  // handles, its declaration at s + 2 and its value at s + 3, and the call returns the value's.
  EXPECT_EQ(GATTS_AddIncludeService(s, s_inc), s + 1);
  tBT_UUID ch{};
  ch.len = 16;
  for (int i = 0; i < 16; ++i) ch.uu.uuid128[i] = static_cast<UINT8>(i);
  EXPECT_EQ(GATTS_AddCharacteristic(s, &ch, GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ), s + 3);
  const tBT_UUID ccc = U16Uuid(0x2902);
  EXPECT_EQ(GATTS_AddCharDescriptor(s, GATT_PERM_READ | GATT_PERM_WRITE, &ccc), s + 4);
  // Signed writes need the property and a signed permission together.
  const tBT_UUID sig = U16Uuid(0x2A99);
  // A refusal returns 0, which is no valid handle. The first call has the property without the
  // permission, the second the permission without the property.
  EXPECT_EQ(GATTS_AddCharacteristic(s, &sig, GATT_PERM_WRITE, GATT_CHAR_PROP_BIT_AUTH), 0);
  EXPECT_EQ(GATTS_AddCharacteristic(s, &sig, GATT_PERM_WRITE_SIGNED, GATT_CHAR_PROP_BIT_WRITE), 0);
  EXPECT_EQ(GATTS_StartService(p_if_, s, GATT_TRANSPORT_LE), GATT_SUCCESS);
  EXPECT_EQ(GATTS_StartService(p_if_, s, GATT_TRANSPORT_LE), GATT_SERVICE_STARTED);
  EXPECT_EQ(GATTS_StartService(p_if_, 0x0999, GATT_TRANSPORT_LE), GATT_NOT_FOUND);
  EXPECT_EQ(ReadStored(s + 1), (Bytes{0x28, 0x00, 0x2B, 0x00, 0x0A, 0x18}));
  EXPECT_EQ(ReadStored(s + 2), Cat({{0x02, static_cast<UINT8>(s + 3), 0x00}, Bytes(ch.uu.uuid128, ch.uu.uuid128 + 16)}));
  // The service list runs in ascending start order, the started services' last primary at its end.
  EXPECT_EQ(gatt_cb.srv_list_info.p_first->s_hdl, 1);
  EXPECT_EQ(gatt_cb.srv_list_info.p_last->s_hdl, s);
  EXPECT_EQ(gatt_cb.srv_list_info.p_last_primary->s_hdl, s);
  // Re-creating a started service is refused; after the stop it starts afresh.
  EXPECT_EQ(GATTS_CreateService(p_if_, &svc, 0, 10, TRUE), 0);
  // A handle inside the range, here the characteristic value, is enough to stop the service.
  GATTS_StopService(s + 3);
  EXPECT_EQ(gatt_sr_service_index_of(s), GATT_MAX_SR_PROFILES);
  EXPECT_EQ(GATTS_CreateService(p_if_, &svc, 0, 10, TRUE), s);
  // The range comes back but its attributes do not: the value that was at s + 3 is gone and would
  // have to be added again.
  EXPECT_EQ(gatts_find_attr(gatt_find_hdl_buffer_by_handle(s) != nullptr ? &gatt_find_hdl_buffer_by_handle(s)->svc_db
                                                                         : nullptr,
                            s + 3),
            nullptr);
}

TEST_F(GattDbTest, PermissionChecks) {
  const tBT_UUID svc = U16Uuid(0x180F), value = U16Uuid(0x2A19), ccc = U16Uuid(0x2902), fmt = U16Uuid(0x2904);
  // One service declaration, five characteristics at 2 handles each and 2 descriptors make 13 of
  // these 14 handles.
  const UINT16 s = GATTS_CreateService(p_if_, &svc, 0, 14, TRUE);
  const UINT16 plain = GATTS_AddCharacteristic(s, &value, GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
  // The top four bits of the permission hold the smallest key size less 6, so 0x3000 asks for 9
  // bytes.
  const UINT16 enc = GATTS_AddCharacteristic(s, &value, 0x3000 | GATT_PERM_READ_ENCRYPTED | GATT_PERM_WRITE_ENCRYPTED, 0x0A);
  const UINT16 mitm = GATTS_AddCharacteristic(s, &value, GATT_PERM_READ_ENC_MITM | GATT_PERM_WRITE_ENC_MITM, 0x0A);
  const UINT16 sig = GATTS_AddCharacteristic(s, &value, GATT_PERM_WRITE_SIGNED, 0x44);
  const UINT16 sig_enc = GATTS_AddCharacteristic(s, &value, GATT_PERM_WRITE_SIGNED | GATT_PERM_WRITE_ENCRYPTED, 0x48);
  const UINT16 d_ccc = GATTS_AddCharDescriptor(s, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
  const UINT16 d_fmt = GATTS_AddCharDescriptor(s, GATT_PERM_READ | GATT_PERM_WRITE, &fmt);
  ASSERT_NE(d_fmt, 0);
  // The service is not started and has no record, so its database is taken from the handle block.
  tGATT_SVC_DB* db = &gatt_find_hdl_buffer_by_handle(s)->svc_db;
  constexpr UINT8 kEnc = 0x04, kKey = 0x10, kAuthed = 0x20;
  struct Read {
    UINT16 handle;
    BOOLEAN is_long;
    UINT8 flags;
    UINT8 key;
    tGATT_STATUS status;
  };
  // The first check that fails names the error: for enc no key comes first, then a link without
  // encryption, then a key of 8 bytes where 9 are needed. For mitm even 16 bytes do not help until
  // the key is authenticated.
  for (const Read& r : std::vector<Read>{
           {plain, FALSE, 0, 0, 0},
           {plain - 1, TRUE, 0, 0, GATT_NOT_LONG},  // a declaration, from offset 0 on
           {plain, TRUE, 0, 0, 0},                  // a value: the application's
           {enc, FALSE, 0, 0, GATT_INSUF_AUTHENTICATION},
           {enc, FALSE, kKey, 0, GATT_INSUF_ENCRYPTION},
           {enc, FALSE, kKey | kEnc, 8, GATT_INSUF_KEY_SIZE},  // 3 + 6 needed
           {enc, FALSE, kKey | kEnc, 9, 0},
           {mitm, FALSE, kKey | kEnc, 16, GATT_INSUF_AUTHENTICATION},
           {mitm, FALSE, kKey | kEnc | kAuthed, 16, 0},
           {d_ccc, TRUE, 0, 0, GATT_NOT_LONG},
           {0x0999, FALSE, 0, 0, GATT_NOT_FOUND},
       }) {
    EXPECT_EQ(gatts_read_perm_check_by_handle(db, r.is_long, r.handle, r.flags, r.key), r.status)
        << r.handle << " " << static_cast<int>(r.flags);
  }
  struct Write {
    UINT8 op;
    UINT16 handle;
    UINT16 offset;
    UINT16 len;
    UINT8 flags;
    tGATT_STATUS status;
  };
  // The first two bytes are 0x0001 little-endian, a valid configuration value, so the d_ccc rows
  // fail on length or offset and not on the value.
  const UINT8 data[4] = {1, 0, 0, 0};
  // d_ccc holds 2 bytes, so 3 are refused, and so is a prepare at offset 1. d_fmt was added with
  // write permission, yet a write to it is refused. 0xD2 is the signed write command, taken here
  // with a key on an unencrypted link.
  for (const Write& w : std::vector<Write>{
           {0x12, plain, 0, 4, 0, 0},
           {0x12, d_ccc, 0, 3, 0, GATT_INVALID_ATTR_LEN},
           {0x16, d_ccc, 1, 2, 0, GATT_NOT_LONG},
           {0x12, d_ccc, 0, 2, 0, 0},
           {0x12, d_fmt, 0, 2, 0, GATT_WRITE_NOT_PERMIT},
           {0xD2, sig, 0, 2, kKey | kEnc, GATT_INVALID_PDU},  // signed on an encrypted link
           {0xD2, sig, 0, 2, kKey, 0},
           {0x12, sig_enc, 0, 2, kKey, GATT_INSUF_ENCRYPTION},  // a plain write needs the encryption
           {0x12, sig_enc, 0, 2, kKey | kEnc, 0},
           {0x12, mitm, 0, 2, kKey | kEnc, GATT_INSUF_AUTHENTICATION},
           {0x12, enc, 0, 2, kKey, GATT_INSUF_ENCRYPTION},
           {0x12, 0x0999, 0, 2, 0, GATT_NOT_FOUND},
       }) {
    // The key size is fixed at 16, so it decides none of these rows.
    EXPECT_EQ(gatts_write_attr_perm_check(db, w.op, w.handle, w.offset, data, w.len, w.flags, 16), w.status)
        << static_cast<int>(w.op) << " " << w.handle;
  }
}

TEST_F(GattDbTest, ReadByTypePairsShareOneLengthAndStopAtTheRoom) {
  const tBT_UUID svc = U16Uuid(0x180F), a = U16Uuid(0x2A19);
  tBT_UUID b{};
  b.len = 16;
  const UINT16 s = GATTS_CreateService(p_if_, &svc, 0, 12, TRUE);
  GATTS_AddCharacteristic(s, &a, GATT_PERM_READ, 0x02);
  GATTS_AddCharacteristic(s, &a, GATT_PERM_READ, 0x02);
  GATTS_AddCharacteristic(s, &b, GATT_PERM_READ, 0x02);
  tGATT_SVC_DB* db = &gatt_find_hdl_buffer_by_handle(s)->svc_db;
  UINT8 rsp[64];
  UINT16 len = 0, err = 0;
  UINT8 pair = 0;
  const tBT_UUID decl = U16Uuid(0x2803);
  // A declaration with a 16-bit UUID makes a pair of 2 + 5 = 7 bytes, and two give 14. The third
  // would take 2 + 19 = 21, and since the first pair sets the length for all, it ends the list.
  EXPECT_EQ(gatts_read_by_type_pairs(db, s, 0xFFFF, decl, rsp, sizeof(rsp), 23, &len, &pair, 0, 0, &err), GATT_SUCCESS);
  EXPECT_EQ(pair, 7);
  EXPECT_EQ(len, 14);  // the 128-bit declaration has another length
  EXPECT_EQ(Bytes(rsp, rsp + 7), (Bytes{static_cast<UINT8>(s + 1), 0x00, 0x02, static_cast<UINT8>(s + 2), 0x00, 0x19, 0x2A}));
  // Room for 10 bytes takes one pair, as two need 14; stopping there is still a success.
  EXPECT_EQ(gatts_read_by_type_pairs(db, s, 0xFFFF, decl, rsp, 10, 23, &len, &pair, 0, 0, &err), GATT_SUCCESS);
  EXPECT_EQ(len, 7);
  // A value attribute is the application's to read.
  EXPECT_EQ(gatts_read_by_type_pairs(db, s, 0xFFFF, a, rsp, sizeof(rsp), 23, &len, &pair, 0, 0, &err), GATT_PENDING);
  // err names the attribute whose value the application must supply, here the first
  // characteristic's.
  EXPECT_EQ(err, s + 2);
  const tBT_UUID none = U16Uuid(0x2A00);
  EXPECT_EQ(gatts_read_by_type_pairs(db, s, 0xFFFF, none, rsp, sizeof(rsp), 23, &len, &pair, 0, 0, &err), GATT_NOT_FOUND);
}

TEST_F(GattDbTest, BrEdrServiceGetsAnSdpRecordWith128BitUuidMostSignificantFirst) {
  tBT_UUID svc{};
  svc.len = 16;
  for (int i = 0; i < 16; ++i) svc.uu.uuid128[i] = static_cast<UINT8>(0x10 + i);
  const UINT16 s = GATTS_CreateService(p_if_, &svc, 0, 6, TRUE);
  ASSERT_EQ(GATTS_StartService(p_if_, s, GATT_TRANSPORT_LE_BR_EDR), GATT_SUCCESS);
  const UINT8 idx = gatt_sr_service_index_of(s);
  // Kept in a local, because it is needed after the stop to show that the SDP record is gone.
  const UINT32 handle = gatt_cb.sr_reg[idx].sdp_handle;
  ASSERT_NE(handle, 0u);
  const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  ASSERT_NE(p_rec, nullptr);
  // The value inside each attribute's outer sequence.
  auto attr = [p_rec](UINT16 id) -> Bytes {
    for (UINT16 i = 0; i < p_rec->num_attributes; ++i) {
      const tSDP_ATTRIBUTE& a = p_rec->attribute[i];
      if (a.id == id) return Bytes(p_rec->value(a), p_rec->value(a) + a.len);
    }
    return {};
  };
  // 0x1C is the SDP header for a 128-bit UUID; the bytes follow in the reverse of the order that
  // GATT holds them in.
  Bytes uuid = {0x1C};
  for (int i = 15; i >= 0; --i) uuid.push_back(static_cast<UINT8>(0x10 + i));
  EXPECT_EQ(attr(0x0001), uuid);
  // 0x35 opens a sequence with its length, 0x19 is a 16-bit UUID and 0x09 a 16-bit number. So
  // L2CAP (0x0100) comes with PSM 0x001F, then ATT (0x0007) with the first and last handles; six
  // handles from s end at s + 5.
  EXPECT_EQ(attr(0x0004), Cat({{0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x1F},
                               {0x35, 0x09, 0x19, 0x00, 0x07, 0x09, 0x00, static_cast<UINT8>(s), 0x09, 0x00,
                                static_cast<UINT8>(s + 5)}}));
  EXPECT_EQ(attr(0x0005), (Bytes{0x19, 0x10, 0x02}));
  GATTS_StopService(s);
  EXPECT_EQ(sdp_db_find_record(handle), nullptr);
}

TEST_F(GattDbTest, NewServiceQueueAndDeletionAndDeregistration) {
  const tBT_UUID svc = U16Uuid(0x180F);
  const UINT16 s = GATTS_CreateService(p_if_, &svc, 0, 4, TRUE);
  EXPECT_EQ(PendingCount(), 1);
  EXPECT_TRUE(GATTS_DeleteService(p_if_, &svc, 0));
  EXPECT_EQ(PendingCount(), 0);
  EXPECT_FALSE(GATTS_DeleteService(p_if_, &svc, 0));
  // One entry is for the create and one for the delete; the second delete found nothing and saved
  // nothing.
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_FALSE(Saved()[1].first);
  // The delete gave the range up, so the same start handle is handed out again.
  EXPECT_EQ(GATTS_CreateService(p_if_, &svc, 0, 4, TRUE), s);
  ASSERT_EQ(GATTS_StartService(p_if_, s, GATT_TRANSPORT_LE), GATT_SUCCESS);
  EXPECT_EQ(PendingCount(), 0);
  // Counted while the service still holds one buffer for its attributes; deregistration stops the
  // service and returns that buffer, hence the + 1 below.
  const UINT16 free_before = GKI_poolfreecount(GATT_DB_POOL_ID);
  GATT_Deregister(p_if_);
  EXPECT_EQ(gatt_sr_service_index_of(s), GATT_MAX_SR_PROFILES);
  EXPECT_EQ(GKI_poolfreecount(GATT_DB_POOL_ID), free_before + 1);
  EXPECT_NE(gatt_find_hdl_buffer_by_handle(s), nullptr);  // the range stays reserved
}

}  // namespace
