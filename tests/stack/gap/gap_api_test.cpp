// GAP's device-manager half on the BTU's dispatcher, the test playing the controller: the checks
// before an inquiry, the two request blocks, results handed out, find-address-by-name, the
// class-of-device editor and the status mapping.
#include <gtest/gtest.h>

#include "gap_fixture.h"

namespace gap_test {
namespace {

const BD_ADDR kA = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
const BD_ADDR kB = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0B};
const BD_ADDR kC = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0C};

tGAP_INQ_PARMS Parms(UINT8 mode, UINT8 duration) {
  tGAP_INQ_PARMS p{};
  p.mode = mode;
  p.duration = duration;
  return p;
}

using GapApiTest = GapFixture;

TEST_F(GapApiTest, StatusMapping) {
  const std::vector<std::pair<UINT8, UINT16>> rows = {
      {0, 0},      {1, 0x10B},  {2, 0x103},  {3, 0x114},  {4, 0x109},  {5, 0x109},
      {6, 0x10C},  {7, 0x10D},  {8, 0x115},  {9, 0x114},  {10, 0x114}, {0xFF, 0x114}};
  for (const auto& [btm, gap] : rows) EXPECT_EQ(gap_convert_btm_status(btm), gap) << static_cast<int>(btm);
}

TEST_F(GapApiTest, InquiryChecksAndTheTwoRequestBlocks) {
  // Checked before anything is taken or sent.
  tGAP_INQ_PARMS bad_time = Parms(GAP_GENERAL_INQUIRY, 49);
  tGAP_INQ_PARMS no_time = Parms(GAP_GENERAL_INQUIRY, 0);
  tGAP_INQ_PARMS bad_mode = Parms(3, 5);
  EXPECT_EQ(GAP_StartInquiry(&bad_time, OnGap, OnGap), GAP_ERR_ILL_INQ_TIME);
  EXPECT_EQ(GAP_StartInquiry(&no_time, OnGap, OnGap), GAP_ERR_ILL_INQ_TIME);
  EXPECT_EQ(GAP_StartInquiry(&bad_mode, OnGap, OnGap), GAP_ERR_ILL_MODE);
  EXPECT_TRUE(SentOpcodes().empty());

  // An inquiry and a name request take both blocks; a third request finds none.
  tGAP_INQ_PARMS p = Parms(GAP_GENERAL_INQUIRY, 5);
  ASSERT_EQ(GAP_StartInquiry(&p, OnGap, OnGap), GAP_CMD_INITIATED);
  InquiryGoesOut();
  ASSERT_EQ(GAP_GetRemoteDeviceName(kC, OnGap), GAP_CMD_INITIATED);
  EXPECT_EQ(GAP_GetRemoteDeviceName(kB, OnGap), GAP_ERR_NO_CTRL_BLK);
  EXPECT_EQ(GAP_StartInquiry(&p, OnGap, OnGap), GAP_ERR_NO_CTRL_BLK);
  EXPECT_EQ(NameRequests().size(), 1u);

  // Results go out with event 1 while the inquiry runs; its completion frees its block.
  Found({kA, kB});
  InquiryComplete();
  ASSERT_EQ(seen().results.size(), 2u);
  EXPECT_EQ(bdaddr_cmp(seen().results[1].remote_bd_addr, kB), 0);
  EXPECT_EQ(seen().results[1].rssi, -50);
  ASSERT_EQ(seen().inq_cmpl.size(), 1u);
  EXPECT_EQ(seen().inq_cmpl[0].status, GAP_SUCCESS);
  EXPECT_EQ(seen().inq_cmpl[0].num_results, 2);

  // The name arrives with its status as a GAP code; then both blocks are free again.
  NameComplete(kC, "charlie");
  ASSERT_EQ(seen().names.size(), 1u);
  EXPECT_EQ(seen().names[0].status, GAP_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(seen().names[0].remote_bd_name), "charlie");
  ASSERT_EQ(GAP_GetRemoteDeviceName(kB, OnGap), GAP_CMD_INITIATED);
  NameComplete(kB, "", 0x04);
  ASSERT_EQ(seen().names.size(), 2u);
  EXPECT_EQ(seen().names[1].status, GAP_ERR_PROCESSING);
  EXPECT_EQ(seen().events, (std::vector<UINT16>{1, 1, 2, 4, 4}));

  // A refused start gives its block back: both are still there.
  ASSERT_EQ(GAP_StartInquiry(&p, OnGap, OnGap), GAP_CMD_INITIATED);
  EXPECT_EQ(GAP_StartInquiry(&p, OnGap, OnGap), GAP_DEVICE_BUSY);
  EXPECT_EQ(GAP_GetRemoteDeviceName(kA, OnGap), GAP_CMD_INITIATED);
}

TEST_F(GapApiTest, InquiryCancelAndFailedCompletion) {
  tGAP_INQ_PARMS p = Parms(GAP_LIMITED_INQUIRY, 5);
  EXPECT_EQ(GAP_CancelInquiry(), GAP_DEVICE_NOT_UP);  // none running: the device manager's "wrong mode"
  // Cancelled while the filter is still being cleared: done at once, the block is free.
  ASSERT_EQ(GAP_StartInquiry(&p, OnGap, OnGap), GAP_CMD_INITIATED);
  EXPECT_EQ(GAP_CancelInquiry(), GAP_SUCCESS);
  CmdComplete(OP_SET_EVENT_FILTER);
  EXPECT_EQ(gap_cb.blk[0].in_use, FALSE);
  // A controller that refuses the Inquiry ends it with 0x114.
  ASSERT_EQ(GAP_StartInquiry(&p, OnGap, OnGap), GAP_CMD_INITIATED);
  CmdComplete(OP_SET_EVENT_FILTER);
  CmdStatus(OP_INQUIRY, 0x0C);
  ASSERT_EQ(seen().inq_cmpl.size(), 1u);
  EXPECT_EQ(seen().inq_cmpl[0].status, GAP_ERR_PROCESSING);
  EXPECT_EQ(gap_cb.blk[0].in_use, FALSE);
}

TEST_F(GapApiTest, PeriodicInquiryTimingAndCancel) {
  struct Row {
    UINT8 mode, duration;
    UINT16 min, max, want;
  };
  const Row rows[] = {
      {GAP_GENERAL_INQUIRY, 5, 6, 6, GAP_ERR_ILL_INQ_TIME},   // minimum not below maximum
      {GAP_GENERAL_INQUIRY, 5, 5, 9, GAP_ERR_ILL_INQ_TIME},   // duration not below minimum
      {GAP_GENERAL_INQUIRY, 0, 6, 9, GAP_ERR_ILL_INQ_TIME},
      {GAP_GENERAL_INQUIRY, 49, 60, 90, GAP_ERR_ILL_INQ_TIME},
      {GAP_GENERAL_INQUIRY, 1, 0xFFFF, 0xFFFF, GAP_ERR_ILL_INQ_TIME},
      {0, 5, 6, 9, GAP_ERR_ILL_MODE},
  };
  for (const Row& r : rows) {
    tGAP_INQ_PARMS p = Parms(r.mode, r.duration);
    EXPECT_EQ(GAP_StartPeriodicInquiry(&p, r.min, r.max, OnGap), r.want) << int(r.duration) << " " << r.min;
  }
  EXPECT_TRUE(SentOpcodes().empty());

  tGAP_INQ_PARMS p = Parms(GAP_GENERAL_INQUIRY, 5);
  ASSERT_EQ(GAP_StartPeriodicInquiry(&p, 6, 7, OnGap), GAP_CMD_INITIATED);
  CmdComplete(OP_SET_EVENT_FILTER);
  const auto ops = SentOpcodes();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), OP_PERIODIC_INQ);
  CmdComplete(OP_PERIODIC_INQ);
  Found({kA});
  EXPECT_EQ(seen().results.size(), 1u);
  // Its block stays until the cancel; then both blocks are free.
  EXPECT_EQ(GAP_CancelPeriodicInquiry(), GAP_SUCCESS);
  EXPECT_EQ(SentOpcodes().back(), OP_EXIT_PERIODIC);
  EXPECT_EQ(GAP_GetRemoteDeviceName(kA, OnGap), GAP_CMD_INITIATED);
  EXPECT_EQ(GAP_GetRemoteDeviceName(kB, OnGap), GAP_DEVICE_BUSY);  // the device manager's one name at a time
}

TEST_F(GapApiTest, FirstAndNextResultWalkTheLastInquiry) {
  tBTM_INQ_RESULTS r;
  std::memset(&r, 0xAA, sizeof(r));
  EXPECT_EQ(GAP_GetFirstInquiryResult(&r), GAP_NO_DATA_AVAIL);
  EXPECT_EQ(r.remote_bd_addr[0], 0);  // zeroed
  tGAP_INQ_PARMS p = Parms(GAP_GENERAL_INQUIRY, 5);
  ASSERT_EQ(GAP_StartInquiry(&p, nullptr, OnGap), GAP_CMD_INITIATED);
  InquiryGoesOut();
  Found({kA, kB});
  InquiryComplete();
  // Next without a First starts at the first.
  std::vector<UINT8> walked;
  for (UINT16 rc = GAP_GetNextInquiryResult(&r); rc == GAP_SUCCESS; rc = GAP_GetNextInquiryResult(&r))
    walked.push_back(r.remote_bd_addr[5]);
  EXPECT_EQ(walked.size(), 2u);
  EXPECT_EQ(r.remote_bd_addr[5], 0);
  ASSERT_EQ(GAP_GetFirstInquiryResult(&r), GAP_SUCCESS);
  EXPECT_EQ(r.remote_bd_addr[5], walked[0]);
}

TEST_F(GapApiTest, FindAddrByNameAsksEachDeviceInTurn) {
  tGAP_INQ_PARMS p = Parms(GAP_GENERAL_INQUIRY, 5);
  BD_ADDR untouched = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(GAP_FindAddrByName("charl", &p, OnGap, untouched), GAP_CMD_INITIATED);
  EXPECT_EQ(GAP_FindAddrByName("x", &p, OnGap, untouched), GAP_DEVICE_BUSY);
  InquiryGoesOut();
  Found({kA, kB, kC});
  SentLog().clear();
  InquiryComplete();
  // One name request at a time, each after the previous answer, until one matches.
  const BD_ADDR* order[] = {&kA, &kB, &kC};
  const char* names[] = {"alpha", "bravo", "charlie"};
  for (int i = 0; i < 3; ++i) {
    const auto reqs = NameRequests();
    ASSERT_EQ(reqs.size(), 1u) << i;
    EXPECT_EQ(reqs[0], WireAddr(*order[i]));
    SentLog().clear();
    CmdStatus(OP_RMT_NAME);
    NameComplete(*order[i], names[i]);
  }
  EXPECT_TRUE(NameRequests().empty());
  ASSERT_EQ(seen().found.size(), 1u);
  EXPECT_EQ(seen().found[0].status, GAP_SUCCESS);
  EXPECT_EQ(bdaddr_cmp(seen().found[0].bd_addr, kC), 0);
  EXPECT_STREQ(seen().found[0].devname, "charl");
  EXPECT_EQ(untouched[0], 1);
  EXPECT_TRUE(seen().results.empty());  // the search's inquiry reports nothing of its own

  // Nobody of that name: 0x102 after the last device; a failed name ends the search with its code.
  seen() = Seen{};
  ASSERT_EQ(GAP_FindAddrByName("zulu", &p, OnGap, untouched), GAP_CMD_INITIATED);
  InquiryGoesOut();
  InquiryComplete();  // the database still holds A, B and C
  NameComplete(kA, "alpha");
  NameComplete(kB, "bravo");
  NameComplete(kC, "charlie");
  ASSERT_EQ(seen().found.size(), 1u);
  EXPECT_EQ(seen().found[0].status, GAP_NO_DATA_AVAIL);
  seen() = Seen{};
  ASSERT_EQ(GAP_FindAddrByName("zulu", &p, OnGap, untouched), GAP_CMD_INITIATED);
  InquiryGoesOut();
  InquiryComplete();
  NameComplete(kA, "", 0x04);
  ASSERT_EQ(seen().found.size(), 1u);
  EXPECT_EQ(seen().found[0].status, GAP_ERR_PROCESSING);
}

TEST_F(GapApiTest, DeviceClassEditor) {
  struct Row {
    UINT8 cmd;
    tGAP_COD given;
    Bytes written;  // Write_Class_Of_Device parameters (least significant octet first); none: refused
  };
  // The local class starts as service 0x5A20 (octets 5A 22 ..), major 0x02, minor 0x0C.
  const Row rows[] = {
      {GAP_SET_COD_MAJOR_MINOR, {0x04, 0x01, 0xFFFF}, {0x04, 0x21, 0x5A}},
      {GAP_SET_COD_SERVICE_CLASS, {0, 0, 0x801F}, {0x0C, 0x22, 0xDA}},  // below bit 5 is not service
      {GAP_CLR_COD_SERVICE_CLASS, {0x04, 0x01, 0x0820}, {0x0C, 0x02, 0x52}},  // major and minor kept
      {GAP_SET_COD_ALL, {0x10, 0x05, 0x0101}, {0x10, 0x25, 0x5B}},
      {GAP_INIT_COD, {0x08, 0x03, 0x2000}, {0x08, 0x03, 0x20}},
      {GAP_INIT_COD, {0x0B, 0x3F, 0x2000}, {0x08, 0x1F, 0x20}},  // oversized major and format bits cut
      {3, {0, 0, 0x8000}, {}},
      {0, {0, 0, 0x8000}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.cmd));
    const DEV_CLASS start = {0x5A, 0x22, 0x0C};
    std::memcpy(btm_cb.devcb.dev_class, start, DEV_CLASS_LEN);
    SentLog().clear();
    tGAP_COD cod = r.given;
    const UINT16 rc = GAP_SetDeviceClass(&cod, r.cmd);
    std::vector<Bytes> params;
    for (const SentPacket& s : SentLog())
      if (U16(s.bytes, 0) == OP_WRITE_DEV_CLASS) params.push_back(Bytes(s.bytes.begin() + 3, s.bytes.end()));
    if (r.written.empty()) {
      EXPECT_EQ(rc, GAP_ERR_ILL_PARM);
      EXPECT_TRUE(params.empty());
      continue;
    }
    EXPECT_EQ(rc, GAP_SUCCESS);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0], r.written);
    if (r.cmd == GAP_CLR_COD_SERVICE_CLASS) {
      EXPECT_EQ(cod.service, 0x0820);
    }
  }
  // Read back as written last.
  tGAP_COD cod{};
  const DEV_CLASS now = {0x5A, 0x22, 0x0C};
  std::memcpy(btm_cb.devcb.dev_class, now, DEV_CLASS_LEN);
  EXPECT_EQ(GAP_ReadDeviceClass(&cod), GAP_SUCCESS);
  EXPECT_EQ(cod.service, 0x5A20);
  EXPECT_EQ(cod.major, 0x02);
  EXPECT_EQ(cod.minor, 0x0C);
}

TEST_F(GapApiTest, ModesPassThroughConverted) {
  EXPECT_EQ(GAP_SetDiscoverableMode(BTM_GENERAL_DISCOVERABLE, 0x10, 0x800), GAP_ERR_ILL_PARM);  // window < 0x11
  EXPECT_EQ(GAP_SetDiscoverableMode(BTM_GENERAL_DISCOVERABLE, 0x12, 0x800), GAP_SUCCESS);
  UINT16 window = 0, interval = 0;
  EXPECT_EQ(GAP_ReadDiscoverableMode(&window, &interval), BTM_GENERAL_DISCOVERABLE);
  EXPECT_EQ(window, 0x12);
  EXPECT_EQ(interval, 0x800);
  EXPECT_EQ(GAP_SetPairableMode(GAP_ALLOW_PAIRING, FALSE), GAP_SUCCESS);
  EXPECT_EQ(GAP_ReadConnectableMode(&window, &interval), BTM_CONNECTABLE);
  EXPECT_EQ(GAP_SetPairableMode(2, FALSE), GAP_ERR_ILL_MODE);
  EXPECT_EQ(GAP_ReadLocalDeviceInfo(nullptr, nullptr, nullptr, nullptr), GAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(GAP_SetTraceLevel(0xFF), BT_TRACE_LEVEL_DEBUG);
  EXPECT_EQ(GAP_SetTraceLevel(2), 2);
}

}  // namespace
}  // namespace gap_test
