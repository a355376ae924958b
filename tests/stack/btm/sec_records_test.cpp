// Security device records and service records: allocation with replacement, the add calls, the
// preferred LE parameters, registration masks and the table limit, clearing, the security mode.
#include "sec_fixture.h"

namespace sec_test {
namespace {

// Exercises the security manager's record tables directly: tests change state through the BTM
// calls or by writing btm_sec_cb and the records themselves, then read back the records, the
// commands sent and the trace text. Rec looks a device up without creating it, so a null result
// proves that the record is absent. Order matters in the table tests, because age decides which
// device is replaced and registration order decides which service record is used.
class SecRecordsTest : public SecFixture {
 protected:
  // Only the last byte varies, so each n from 0 to 255 gives a distinct address; a larger n would
  // be cut to its low byte and collide.
  static void Addr(BD_ADDR a, int n) {
    const BD_ADDR base = {0x10, 0x20, 0x30, 0x40, 0x50, 0x00};
    bdaddr_copy(a, base);
    a[5] = static_cast<UINT8>(n);
  }
  // Fills the table with 25 devices 0..24, oldest first.
  static void FillTable() {
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; ++i) {
      BD_ADDR a;
      Addr(a, i);
      btm_find_or_alloc_dev(a);
    }
  }
};

TEST_F(SecRecordsTest, FullTableReplacesTheOldestUnbondedThenTheOldestOfAll) {
  FillTable();
  BD_ADDR a;
  Addr(a, 0);
  // Written straight into the record, as no pairing runs here; the flag alone is what makes the
  // allocator treat the device as bonded.
  Rec(a)->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;  // bonded
  Addr(a, 1);
  Rec(a)->hci_handle = 0x0011;  // a live link keeps its record
  Addr(a, 3);
  Rec(a)->sec_flags |= BTM_SEC_LE_LINK_KEY_KNOWN;  // bonded over LE

  BD_ADDR fresh;
  Addr(fresh, 100);
  btm_find_or_alloc_dev(fresh);
  Addr(a, 2);
  EXPECT_EQ(Rec(a), nullptr) << "device 2 is the oldest record without a key and without a link";
  for (int kept : {0, 1, 3}) {
    Addr(a, kept);
    EXPECT_NE(Rec(a), nullptr) << kept;
  }

  // Every record bonded: the oldest of all goes, traced as an error.
  for (tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec) rec.sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
  // The table now holds devices 0, 1, 3 to 24 and 100, all with a key. Device 1 still has the
  // handle set above, so this allocation has to take device 0.
  Addr(fresh, 101);
  btm_find_or_alloc_dev(fresh);
  Addr(a, 0);
  EXPECT_EQ(Rec(a), nullptr);
  Addr(a, 1);
  EXPECT_NE(Rec(a), nullptr) << "the linked record stays even when it is the oldest";
  EXPECT_NE(Trace().find("dropping bonded device"), std::string::npos);
}

TEST_F(SecRecordsTest, AddDeviceRefusesAFullTableAndReadsFeaturePages) {
  FillTable();
  BD_ADDR a;
  Addr(a, 200);
  const UINT32 trusted[2] = {0, 0};
  const UINT8 key[16] = {1};
  // Unlike btm_find_or_alloc_dev, this call never evicts: address 200 has no record and no slot is
  // free, so it returns FALSE and leaves the table as it was.
  EXPECT_FALSE(BTM_SecAddDevice(a, nullptr, nullptr, nullptr, trusted, key, 4, 0));
  EXPECT_EQ(Rec(a), nullptr);

  struct Row {
    int page_with_bits;  // -1: all zero
    bool page2_too;
    // The index of the highest page with a bit set, plus one, or 0 when all pages are zero. The
    // last row sets pages 1 and 2 and so expects 3.
    UINT8 pages;
  };
  const Row rows[] = {{-1, false, 0}, {0, false, 1}, {1, false, 2}, {2, false, 3}, {1, true, 3}};
  // The table is still full, but device 5 is already in it, so each add below updates that record
  // and needs no free slot.
  Addr(a, 5);
  for (const Row& r : rows) {
    UINT8 features[24] = {};
    // Pages are 8 bytes each: page 1 puts the bit in byte 11, page 2 in byte 19. Any nonzero byte
    // counts, not just the first of a page.
    if (r.page_with_bits >= 0) features[r.page_with_bits * 8 + 3] = 0x80;
    if (r.page2_too) features[16] = 1;
    ASSERT_TRUE(BTM_SecAddDevice(a, nullptr, nullptr, features, trusted, nullptr, 0, 0));
    EXPECT_EQ(Rec(a)->num_read_pages, r.pages) << r.page_with_bits;
  }
}

TEST_F(SecRecordsTest, AddDeviceStoresKeyNameAndTrustAndANamelessAddClearsTheName) {
  const DEV_CLASS dc = {0x5A, 0x02, 0x0C};
  const UINT32 trusted[2] = {0x200, 0};
  const UINT8 key[16] = {0xAB, 0xCD};
  ASSERT_TRUE(BTM_SecAddDevice(kPeer, dc, reinterpret_cast<const UINT8*>("Phone"), nullptr, trusted, key, 5, 1));
  tBTM_SEC_DEV* p = Rec();
  EXPECT_EQ(p->sec_flags & (BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_NAME_KNOWN), BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_NAME_KNOWN);
  EXPECT_STREQ(reinterpret_cast<const char*>(BTM_SecReadDevName(kPeer)), "Phone");
  EXPECT_EQ(BTM_SecGetDeviceLinkKeyType(kPeer), 5);
  LINK_KEY out;
  EXPECT_EQ(BTM_SecGetDeviceLinkKey(kPeer, out), BTM_SUCCESS);
  EXPECT_EQ(out[1], 0xCD);
  EXPECT_EQ(BTM_ReadTrustedMask(kPeer)[0], 0x200u);
  EXPECT_EQ(p->device_type & BT_DEVICE_TYPE_BREDR, BT_DEVICE_TYPE_BREDR);

  // The second add finds the same record, so p stays valid. The missing name is not ignored: it
  // empties the stored one and drops its flag.
  ASSERT_TRUE(BTM_SecAddDevice(kPeer, nullptr, nullptr, nullptr, trusted, nullptr, 0, 0));
  EXPECT_EQ(BTM_SecReadDevName(kPeer)[0], 0);
  EXPECT_EQ(p->sec_flags & BTM_SEC_NAME_KNOWN, 0);
}

TEST_F(SecRecordsTest, DeleteDeviceRefusesALinkedDeviceAndDeletesTheControllersKeyOtherwise) {
  IncomingLink();
  EXPECT_FALSE(BTM_SecDeleteDevice(kPeer));
  EXPECT_NE(Rec(), nullptr);
  Disconnected(kAclHandle, 0x13);
  // Drops the commands of the link's setup and teardown, so that the count below covers the
  // deletion alone.
  SentLog().clear();
  EXPECT_TRUE(BTM_SecDeleteDevice(kPeer));
  EXPECT_EQ(Rec(), nullptr);
  ASSERT_EQ(SentCmds(kDeleteStoredKey).size(), 1u);
  // The address in wire order, then a zero Delete_All_Flag, which limits the deletion to this
  // peer's key.
  EXPECT_EQ(LastParams(kDeleteStoredKey), Cat(WireAddr(kPeer), {0x00}));
  EXPECT_FALSE(BTM_SecDeleteDevice(kPeer));
}

TEST_F(SecRecordsTest, PreferredLeConnectionParameters) {
  ASSERT_TRUE(BTM_SecAddBleDevice(kPeer, nullptr, BT_DEVICE_TYPE_BLE, 0));
  tBTM_SEC_DEV* p = Rec();
  // 0xFFFF marks a value as not given: the minimum interval takes the maximum's 400, latency
  // becomes 0 and the timeout 2000.
  BTM_BleSetPrefConnParams(kPeer, 0xFFFF, 400, 0xFFFF, 0xFFFF);
  EXPECT_EQ(p->min_conn_int, 400);
  EXPECT_EQ(p->max_conn_int, 400);
  EXPECT_EQ(p->slave_latency, 0);
  EXPECT_EQ(p->supervision_tout, 2000);
  // One value out of range refuses the whole call, so the valid interval of 10 to 20 is not stored
  // either.
  BTM_BleSetPrefConnParams(kPeer, 10, 20, 501, 100);
  EXPECT_EQ(p->min_conn_int, 400) << "latency 501 is refused";
  EXPECT_NE(Trace().find("Illegal Connection Parameters"), std::string::npos);
  // LE connection intervals start at 6 units of 1.25 ms, so 5 is just below the limit.
  BTM_BleSetPrefConnParams(kPeer, 5, 20, 0, 100);
  EXPECT_EQ(p->min_conn_int, 400) << "interval 5 is refused";
  EXPECT_TRUE(BTM_UseLeLink(kPeer)) << "an LE-only record";
  p->device_type = BT_DEVICE_TYPE_DUMO;
  EXPECT_FALSE(BTM_UseLeLink(kPeer)) << "a dual-mode device without links";
}

// ----- Service records ------------------------------------------------------------------------

struct MaskRow {
  UINT8 mode;
  bool outgoing;
  UINT16 level;
  // Includes 0x0080, the in-use bit, in each row. Level 0x0002 in mode 4 gives 0x0080 + 0x0002 +
  // 0x1000 for MITM = 0x1082, whereas 0x0004 gains 0x0002 too late to earn the MITM bit and ends
  // as 0x0086.
  UINT16 expected;  // security_flags
};

TEST_F(SecRecordsTest, RegistrationMasksByDirectionAndMode) {
  const MaskRow rows[] = {
      {BTM_SEC_MODE_SP, false, 0x0002, 0x1082},  // incoming authentication gains MITM in mode 4
      {BTM_SEC_MODE_SP, false, 0x0004, 0x0086},  // encryption adds authentication (after MITM)
      {BTM_SEC_MODE_SP, false, 0x0006, 0x1086},
      {BTM_SEC_MODE_SERVICE, false, 0x0004, 0x0086},
      {BTM_SEC_MODE_SP, false, 0x003F, 0x1087},  // outgoing bits dropped
      {BTM_SEC_MODE_SP, true, 0x0010, 0x2090},
      {BTM_SEC_MODE_SP, true, 0x0020, 0x00B0},
      {BTM_SEC_MODE_SERVICE, true, 0x003F, 0x00B8},  // incoming bits dropped
      {BTM_SEC_MODE_SP, true, 0x1000, 0x0080},       // incoming MITM dropped outgoing
  };
  for (const MaskRow& r : rows) {
    // Starts each row with an empty table as well as the row's mode; otherwise the same
    // registration would find its old record and keep the other direction's bits.
    btm_sec_init(r.mode);
    ASSERT_TRUE(BTM_SetSecurityLevel(r.outgoing, "SVC", 7, r.level, 0x1001, 0, 0));
    EXPECT_EQ(btm_sec_cb.sec_serv_rec[0].security_flags, r.expected)
        << "mode " << int(r.mode) << " out " << r.outgoing << " level 0x" << std::hex << r.level;
  }
  // Both directions on one record: each keeps the other's bits.
  btm_sec_init(BTM_SEC_MODE_SP);
  BTM_SetSecurityLevel(FALSE, "SVC", 7, 0x0004, 0x1001, 0, 0);
  BTM_SetSecurityLevel(TRUE, "SVC", 7, 0x0010, 0x1001, 0, 0);
  // 0x0086 from the incoming call joined with 0x2010 from the outgoing one.
  EXPECT_EQ(btm_sec_cb.sec_serv_rec[0].security_flags, 0x2096);
  EXPECT_EQ(btm_sec_cb.p_out_serv, &btm_sec_cb.sec_serv_rec[0]);
  // UCD: its own word, and the record in use.
  BTM_SetUCDSecurityLevel(FALSE, "UCD", 8, 0x0002, 0x1003, 0, 0);
  EXPECT_EQ(btm_sec_cb.sec_serv_rec[1].ucd_security_flags, 0x1082);
  EXPECT_EQ(btm_sec_cb.sec_serv_rec[1].security_flags, 0x0080);
}

TEST_F(SecRecordsTest, SameRegistrationReusesItsRecordAndThe46thFails) {
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "SDP_SERVER", 1, 0, 1, 0, 0));
  // Only the direction differs, so this lands in the record of the call before.
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "SDP_SERVER", 1, 0, 1, 0, 0));
  // Another channel of the same multiplexer service keeps its record.
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "RFC_SERVICE", 2, 0, 3, 3, 1));
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "RFC_SERVICE", 2, 0, 3, 3, 2));
  int used = 0;
  for (const tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec) used += (r.security_flags & 0x80) ? 1 : 0;
  EXPECT_EQ(used, 2);
  // Two records are in use, so i runs from 2 to 44 and the service ids from 12 to 54. The
  // differing ids force a new record each time, 43 in all, which fills the 45.
  for (int i = used; i < BTM_SEC_MAX_SERVICE_RECORDS; ++i)
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "X", static_cast<UINT8>(10 + i), 0, 0x1001, 0, 0)) << i;
  EXPECT_FALSE(BTM_SetSecurityLevel(FALSE, "X", 99, 0, 0x1001, 0, 0));
  EXPECT_NE(Trace().find("BTM_SEC_REG: Out of Service Records (45)"), std::string::npos);

  // Clearing everything keeps SDP's record.
  EXPECT_EQ(BTM_SecClrService(0), BTM_SEC_MAX_SERVICE_RECORDS - 1);
  // The clear with 0 removed 44 of the 45 records and passed over this one; clearing by PSM below
  // has no such exception.
  EXPECT_EQ(btm_sec_cb.sec_serv_rec[0].psm, 1);
  EXPECT_EQ(btm_sec_cb.sec_serv_rec[0].security_flags & 0x80, 0x80);
  EXPECT_EQ(btm_sec_clr_service_by_psm(1), 1);
}

TEST_F(SecRecordsTest, SecurityModeOnAnSspControllerIsFourWithDebugModeForFive) {
  // Debug mode is not kept as a mode of its own: it reads back as BTM_SEC_MODE_SP and shows only
  // in the commands sent.
  BTM_SetSecurityMode(BTM_SEC_MODE_SP_DEBUG);
  EXPECT_EQ(BTM_GetSecurityMode(), BTM_SEC_MODE_SP);
  EXPECT_EQ(LastParams(0x0C56), Bytes{0x01});
  EXPECT_EQ(LastParams(0x1804), Bytes{0x01});
  BTM_SetSecurityMode(9);
  EXPECT_EQ(BTM_GetSecurityMode(), BTM_SEC_MODE_SP);
  EXPECT_NE(Trace().find("BTM_SetSecurityMode: unknown mode:9"), std::string::npos);

  // Without Simple Pairing, mode 3 switches authentication and encryption on, leaving it off.
  btm_acl_default_local_features[0][6] &= static_cast<UINT8>(~0x08);
  // Run again after the feature bit is cleared, to leave the mode set above and start from service
  // level.
  btm_sec_init(BTM_SEC_MODE_SERVICE);
  SentLog().clear();
  BTM_SetSecurityMode(BTM_SEC_MODE_LINK);
  BTM_SetSecurityMode(BTM_SEC_MODE_SERVICE);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0C20, 0x0C22, 0x0C20, 0x0C22}));
  // Byte 3 is the first parameter, after two opcode bytes and the length: 1 on entering mode 3, 0
  // on leaving it.
  EXPECT_EQ(SentCmds(0x0C20)[0].bytes[3], 1);
  EXPECT_EQ(SentCmds(0x0C20)[1].bytes[3], 0);
}

}  // namespace
}  // namespace sec_test
