// The inquiry layer on the BTU's dispatcher, the test playing the controller: the filter sequence,
// the three result formats, the database, EIR data, remote names and the scan modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_int.h"
#include "tests/stack/btu/btu_test_util.h"

namespace {

using btu_test::BtuFixture;
using btu_test::Opcode;
using testsupport::Bytes;

// Opcodes go out low byte first, so 0x0C05 shows up in the expected command bytes below as 0x05,
// 0x0C.
constexpr UINT16 OP_INQUIRY = 0x0401;
constexpr UINT16 OP_INQUIRY_CANCEL = 0x0402;
constexpr UINT16 OP_PERIODIC_INQ = 0x0403;
constexpr UINT16 OP_EXIT_PERIODIC = 0x0404;
constexpr UINT16 OP_RMT_NAME = 0x0419;
constexpr UINT16 OP_SET_EVENT_FILTER = 0x0C05;
constexpr UINT16 OP_WRITE_CUR_IAC = 0x0C3A;
constexpr UINT16 OP_WRITE_DEV_CLASS = 0x0C24;

constexpr UINT8 EVT_INQ_COMPLETE = 0x01;
constexpr UINT8 EVT_INQ_RESULT = 0x02;
constexpr UINT8 EVT_RMT_NAME = 0x07;
constexpr UINT8 EVT_CMD_COMPLETE = 0x0E;
constexpr UINT8 EVT_CMD_STATUS = 0x0F;
constexpr UINT8 EVT_INQ_RESULT_RSSI = 0x22;
constexpr UINT8 EVT_INQ_RESULT_EXT = 0x2F;

// A device as the tests write it: address most significant byte first.
struct Dev {
  BD_ADDR addr;
  // Most significant byte first as well: MakeDev's {0x5A, 0x02, 0x0C} stands for class 0x5A020C.
  UINT8 cod[3];
  // Left out of the bytes when Response builds the standard format, which has no field for it.
  INT8 rssi;
};

// HCI carries addresses least significant byte first, so the device ending in 01 becomes 01 00 00
// DC 1B 00.
Bytes WireAddr(const BD_ADDR a) { return {a[5], a[4], a[3], a[2], a[1], a[0]}; }

// One response of `format` (no count byte).
Bytes Response(UINT8 format, const Dev& d, const Bytes& eir = {}) {
  Bytes b = WireAddr(d.addr);
  b.push_back(1);  // page scan repetition mode R1
  b.push_back(0);
  // The standard layout has a second reserved byte here, while the other two have an RSSI byte
  // after the clock offset. Both shapes come to 14 bytes before any EIR: 6 + 1 + 2 + 3 + 2, or 6 +
  // 1 + 1 + 3 + 2 + 1.
  if (format == BTM_INQ_RESULT_STANDARD) b.push_back(0);
  b.insert(b.end(), {d.cod[2], d.cod[1], d.cod[0]});
  // This is 0x1234, low byte first. The layer reports it as 0x9234, with the top bit added to mark
  // the offset as valid.
  b.insert(b.end(), {0x34, 0x12});  // clock offset
  if (format != BTM_INQ_RESULT_STANDARD) b.push_back(static_cast<UINT8>(d.rssi));
  if (format == BTM_INQ_RESULT_EXTENDED) {
    Bytes e = eir;
    // The EIR field has a fixed size on the wire, so short data is filled up with zeros; a zero
    // length byte ends the list of structures.
    e.resize(HCI_EXT_INQ_RESPONSE_LEN, 0);
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

UINT8 EventCode(UINT8 format) {
  return format == BTM_INQ_RESULT_STANDARD   ? EVT_INQ_RESULT
         : format == BTM_INQ_RESULT_WITH_RSSI ? EVT_INQ_RESULT_RSSI
                                              : EVT_INQ_RESULT_EXT;
}

// Devices differ only in the last address byte, which is why OnChange can record that byte alone
// and still tell them apart.
Dev MakeDev(UINT8 last, INT8 rssi = -50) { return Dev{{0x00, 0x1B, 0xDC, 0x00, 0x00, last}, {0x5A, 0x02, 0x0C}, rssi}; }

// What the callbacks saw.
struct Seen {
  // The lists hold copies taken inside the callbacks, so what the layer later does with its own
  // records does not alter what a test compares.
  std::vector<tBTM_INQ_RESULTS> results;
  std::vector<bool> had_eir;
  std::vector<tBTM_INQUIRY_CMPL> completions;
  std::vector<std::pair<UINT8, bool>> changes;  // last address byte, added
  std::vector<tBTM_REMOTE_DEV_NAME> names;
};
// The callbacks are plain functions without a context argument, so they reach their record through
// this one shared object. SetUp empties it, and tests that loop over cases empty it again for each
// round.
Seen& seen() {
  static Seen s;
  return s;
}
void OnResult(tBTM_INQ_RESULTS* p, const UINT8* p_eir) {
  seen().results.push_back(*p);
  seen().had_eir.push_back(p_eir != nullptr);
}
void OnComplete(void* p) { seen().completions.push_back(*static_cast<tBTM_INQUIRY_CMPL*>(p)); }
void OnChange(void* p, BOOLEAN added) {
  seen().changes.emplace_back(static_cast<tBTM_INQ_INFO*>(p)->results.remote_bd_addr[5], added != FALSE);
}
void OnName(void* p) { seen().names.push_back(*static_cast<tBTM_REMOTE_DEV_NAME*>(p)); }

// Plays the controller by hand: a test calls the API, reads the commands with TakeSent, and feeds
// back events through Answer, Results and Complete. The layer moves to its next command only when
// the one in flight is answered, so answers must follow the order in which commands go out.
class InqTest : public BtuFixture {
 protected:
  void SetUp() override {
    BtuFixture::SetUp();
    btm_devctl_seams_reset();
    // Must come before the two calls through btm_devctl_seams below, which go to the functions
    // installed here.
    btm_inq_install_seams();
    // Clears feature bits that an earlier test added with SetFeature. The state is set after this,
    // because the memset would wipe it, and without the ready state even BTM_CancelInquiry answers
    // BTM_WRONG_MODE.
    std::memset(&btm_cb.devcb, 0, sizeof(btm_cb.devcb));
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btm_devctl_seams.btm_inq_db_init();
    // Inquiry scan window and interval, then page scan window and interval. They apply when a test
    // passes 0 for both: the discoverability test reads back 18 and 2048.
    btm_devctl_seams.btm_set_default_scan_params(18, 2048, 18, 4096);
    seen() = Seen{};
  }
  void TearDown() override {
    // Releases the change callback; a registration left standing would make the next one fail with
    // BTM_BUSY.
    BTM_InquiryRegisterForChanges(nullptr);
    BTM_SetInquiryFilterCallback(nullptr);
    btm_devctl_seams_reset();
    BtuFixture::TearDown();
  }
  void SetFeature(UINT8 byte, UINT8 mask) { btm_cb.devcb.local_lmp_features[0][byte] |= mask; }

  // The commands sent since the last call, each from its opcode.
  std::vector<Bytes> TakeSent() {
    std::vector<Bytes> out;
    for (const auto& s : testsupport::SentLog()) out.push_back(s.bytes);
    // Reading also empties the log, so a test that wants to see only later commands calls this
    // once and drops the result.
    testsupport::SentLog().clear();
    return out;
  }
  // Answers the one command in flight with Command Complete (or Command Status for the commands
  // that answer that way).
  void Answer(UINT16 opcode, UINT8 status = 0) {
    // The two events order their fields differently: Command Status has the status first, Command
    // Complete has it last. The 1 is the number of commands the controller will accept, which lets
    // the next queued one go. For 0x0401 the status event is {0, 1, 0x01, 0x04}.
    if (opcode == OP_INQUIRY || opcode == OP_RMT_NAME)
      Deliver(EVT_CMD_STATUS, {status, 1, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)});
    else
      Deliver(EVT_CMD_COMPLETE, {1, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8), status});
  }
  // Starts a general inquiry without a filter and answers until the Inquiry is out.
  void StartPlain(UINT8 max_resps = 0, bool report_dup = false) {
    tBTM_INQ_PARMS p{};
    p.mode = BTM_GENERAL_INQUIRY;
    p.duration = 5;
    p.max_resps = max_resps;
    p.report_dup = report_dup;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_CMD_STARTED);
    // With no filter condition there is a single filter command, the one that clears old filters,
    // so one answer is enough to bring out the Inquiry.
    Answer(OP_SET_EVENT_FILTER);
    Answer(OP_INQUIRY);
    TakeSent();
  }
  void Results(UINT8 format, const std::vector<Bytes>& responses) {
    // One count byte and then the responses back to back: four in the RSSI format make 1 + 4 * 14
    // = 57 bytes.
    Bytes e{static_cast<UINT8>(responses.size())};
    for (const Bytes& r : responses) e.insert(e.end(), r.begin(), r.end());
    Deliver(EventCode(format), e);
  }
  void Complete(UINT8 status = 0) { Deliver(EVT_INQ_COMPLETE, {status}); }
};

TEST_F(InqTest, ClassFilterThenInquiryThenResultsInEachFormat) {
  for (UINT8 format : {BTM_INQ_RESULT_STANDARD, BTM_INQ_RESULT_WITH_RSSI, BTM_INQ_RESULT_EXTENDED}) {
    SCOPED_TRACE(static_cast<int>(format));
    seen() = Seen{};
    tBTM_INQ_PARMS p{};
    p.mode = BTM_GENERAL_INQUIRY;
    p.duration = 4;
    p.filter_cond_type = BTM_FILTER_COND_DEVICE_CLASS;
    // The mask 0x001F00 keeps only the major device class, so the filter asks for major class 2.
    // MakeDev's 0x5A020C fits, as its middle byte is 0x02.
    const UINT8 cond[6] = {0x00, 0x02, 0x00, 0x00, 0x1F, 0x00};  // class, mask
    std::memcpy(p.filter_cond, cond, 6);
    ASSERT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_CMD_STARTED);
    // The second start is refused although no Inquiry has gone out yet: the filter phase already
    // counts as busy.
    EXPECT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_BUSY);
    // Filter type 1 (inquiry result) with condition 0 first clears the earlier filters. The class
    // condition is held back until this is answered.
    EXPECT_EQ(TakeSent(), (std::vector<Bytes>{{0x05, 0x0C, 0x02, 0x01, 0x00}}));
    Answer(OP_SET_EVENT_FILTER);
    EXPECT_EQ(TakeSent(), (std::vector<Bytes>{{0x05, 0x0C, 0x08, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x1F, 0x00}}));
    Answer(OP_SET_EVENT_FILTER);
    // The access code 0x9E8B33 low byte first, then duration 4 in units of 1.28 s (5.12 s), then 0
    // for no limit on responses.
    EXPECT_EQ(TakeSent(), (std::vector<Bytes>{{0x01, 0x04, 0x05, 0x33, 0x8B, 0x9E, 0x04, 0x00}}));
    Answer(OP_INQUIRY);

    // 128-bit A2DP sink on the base UUID, plus a 16-bit complete list with 0x1108.
    const Bytes eir = {0x03, 0x03, 0x08, 0x11, 0x11, 0x07, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00,
                       0x80, 0x00, 0x10, 0x00, 0x00, 0x0B, 0x11, 0x00, 0x00};
    // The same EIR is passed for every format, but Response writes it only for the extended one,
    // so the checks below expect services there and nowhere else.
    Results(format, {Response(format, MakeDev(1, -40), eir)});
    Results(format, {Response(format, MakeDev(2, -70), eir)});
    Complete();
    ASSERT_EQ(seen().results.size(), 2u);
    const tBTM_INQ_RESULTS& r = seen().results[0];
    // A standard result carries no signal strength, and 127 stands for "not known".
    EXPECT_EQ(r.rssi, format == BTM_INQ_RESULT_STANDARD ? 127 : -40);
    EXPECT_EQ(r.clock_offset, 0x9234);
    EXPECT_EQ(r.dev_class[0], 0x5A);
    EXPECT_EQ(r.dev_class[2], 0x0C);
    EXPECT_EQ(seen().had_eir[0], format == BTM_INQ_RESULT_EXTENDED);
    const bool ext = format == BTM_INQ_RESULT_EXTENDED;
    // A service given as a 128-bit UUID on the base and one given in 16 bits end up in the same
    // mask, so both are looked up by their short value.
    EXPECT_EQ(BTM_HasEirService(r.eir_uuid, 0x110B) != FALSE, ext);
    EXPECT_EQ(BTM_HasEirService(r.eir_uuid, 0x1108) != FALSE, ext);
    EXPECT_EQ(r.eir_complete_list != FALSE, ext);
    ASSERT_EQ(seen().completions.size(), 1u);
    EXPECT_EQ(seen().completions[0].status, 0);
    EXPECT_EQ(seen().completions[0].num_resp, 2);
    EXPECT_EQ(BTM_IsInquiryActive(), 0);
    // The walk of the last inquiry finds both.
    int walked = 0;
    for (tBTM_INQ_INFO* i = BTM_InqFirstResult(); i != nullptr; i = BTM_InqNextResult(i)) ++walked;
    EXPECT_EQ(walked, 2);
    // Drops anything still logged, since the next round compares the whole log with its first
    // filter command.
    TakeSent();
  }
}

TEST_F(InqTest, WithRssiSupportTheDatabaseIsSortedStrongestFirst) {
  // This bit says the controller supports RSSI with inquiry results. The devices are fed as -60,
  // -30, -90, so neither arrival order nor its reverse would pass the check below.
  SetFeature(3, 0x40);
  StartPlain();
  Results(BTM_INQ_RESULT_WITH_RSSI, {Response(1, MakeDev(1, -60)), Response(1, MakeDev(2, -30)),
                                     Response(1, MakeDev(3, -90))});
  Complete();
  std::vector<int> order;
  for (tBTM_INQ_INFO* i = BTM_InqFirstResult(); i != nullptr; i = BTM_InqNextResult(i))
    order.push_back(i->results.rssi);
  EXPECT_EQ(order, (std::vector<int>{-30, -60, -90}));
}

// Results a tick apart: the 101st device takes the place of the one heard first, the 102nd that of
// the one heard second (not the slot the 101st now holds).
TEST_F(InqTest, TheHundredAndFirstDeviceReplacesTheOldest) {
  BTM_InquiryRegisterForChanges(OnChange);
  EXPECT_EQ(BTM_InquiryRegisterForChanges(OnChange), BTM_BUSY);
  StartPlain();
  for (int i = 0; i < 102; ++i) {
    // Gives each device its own tick; with equal times the oldest entry would not be well defined.
    GKI_timer_update(1);
    Results(1, {Response(1, MakeDev(static_cast<UINT8>(i)))});
  }
  EXPECT_EQ(BTM_ReadNumInqDbEntries(), 100);
  ASSERT_GE(seen().changes.size(), 4u);
  // The first 100 devices fill the database. Devices 100 and 101 then each cause a pair of
  // changes, the removal reported before the addition, and the last four entries are these two
  // pairs.
  const std::vector<std::pair<UINT8, bool>> last(seen().changes.end() - 4, seen().changes.end());
  EXPECT_EQ(last, (std::vector<std::pair<UINT8, bool>>{{0, false}, {100, true}, {1, false}, {101, true}}));
  for (UINT8 gone : {0, 1}) {
    const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, gone};
    EXPECT_EQ(BTM_InqDbRead(a), nullptr) << int(gone);
  }
  for (UINT8 kept : {2, 100, 101}) {
    const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, kept};
    EXPECT_NE(BTM_InqDbRead(a), nullptr) << int(kept);
  }
}

TEST_F(InqTest, DuplicatesAreReportedAgainOnlyWhenAskedAndStronger) {
  struct Case {
    bool report_dup;
    INT8 second_rssi;
    size_t reports;
  };
  // The first result is -50, so -20 is stronger and -80 weaker. A repeat is reported only when
  // report_dup is set and the signal has grown.
  for (const Case& c : {Case{false, -20, 1}, Case{true, -20, 2}, Case{true, -80, 1}}) {
    SCOPED_TRACE(std::to_string(c.report_dup) + " " + std::to_string(c.second_rssi));
    seen() = Seen{};
    StartPlain(0, c.report_dup);
    Results(1, {Response(1, MakeDev(7, -50))});
    Results(1, {Response(1, MakeDev(7, c.second_rssi))});
    EXPECT_EQ(seen().results.size(), c.reports);
    Complete();
    // Counts devices, not reports: it stays 1 even in the round where the callback ran twice.
    EXPECT_EQ(seen().completions.back().num_resp, 1);
  }
}

TEST_F(InqTest, MaximumResponsesCancelsAndLeavesTheRestOfTheEvent) {
  StartPlain(3);
  // All four arrive in one event, so the limit has to take effect in the middle of the event and
  // not just between events.
  Results(1, {Response(1, MakeDev(1)), Response(1, MakeDev(2)), Response(1, MakeDev(3)),
              Response(1, MakeDev(4))});
  EXPECT_EQ(seen().results.size(), 3u);
  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // Opcode takes a whole log entry, so the bytes are wrapped in one again with its other fields
  // left empty.
  EXPECT_EQ(Opcode({0, sent[0], {}, 0}), OP_INQUIRY_CANCEL);
  const BD_ADDR fourth = {0x00, 0x1B, 0xDC, 0x00, 0x00, 4};
  EXPECT_EQ(BTM_InqDbRead(fourth), nullptr);
  // The answer to the cancel is what completes the inquiry; no Inquiry Complete event is delivered
  // here.
  Answer(OP_INQUIRY_CANCEL);
  ASSERT_EQ(seen().completions.size(), 1u);
  EXPECT_EQ(seen().completions[0].num_resp, 3);
}

TEST_F(InqTest, BadStartsAndFilterFailures) {
  tBTM_INQ_PARMS p{};
  p.mode = BTM_GENERAL_INQUIRY;
  p.duration = 4;
  // Out of range for the condition type. Bad parameters are refused before anything is sent or any
  // state is set, as the next two checks show.
  p.filter_cond_type = 3;
  EXPECT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
  EXPECT_TRUE(TakeSent().empty());
  p.filter_cond_type = 0;
  p.mode = 3;
  EXPECT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_ILLEGAL_VALUE);

  // A refused filter ends the inquiry with 10 and nothing more goes out.
  p.mode = BTM_LIMITED_INQUIRY;
  ASSERT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_CMD_STARTED);
  TakeSent();
  Answer(OP_SET_EVENT_FILTER, 0x12);
  ASSERT_EQ(seen().completions.size(), 1u);
  EXPECT_EQ(seen().completions[0].status, BTM_ERR_PROCESSING);
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
  EXPECT_TRUE(TakeSent().empty());

  // Limited inquiry uses the limited access code.
  ASSERT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_CMD_STARTED);
  Answer(OP_SET_EVENT_FILTER);
  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  // The limited access code is 0x9E8B00, which differs from the general 0x9E8B33 only in the low
  // byte, sent first.
  EXPECT_EQ(sent[1], (Bytes{0x01, 0x04, 0x05, 0x00, 0x8B, 0x9E, 0x04, 0x00}));

  // With the device no longer ready, the cancel is refused even though an inquiry has been
  // started.
  btm_cb.devcb.state = 0;
  EXPECT_EQ(BTM_CancelInquiry(), BTM_WRONG_MODE);
}

TEST_F(InqTest, CancelWhileTheFilterIsSetIgnoresItsCompletion) {
  tBTM_INQ_PARMS p{};
  p.mode = BTM_GENERAL_INQUIRY;
  p.duration = 4;
  ASSERT_EQ(BTM_StartInquiry(&p, OnResult, OnComplete), BTM_CMD_STARTED);
  // The controller has no Inquiry to cancel yet, so this ends at once with BTM_SUCCESS and without
  // a completion callback. Once the Inquiry is out, as further down, it returns BTM_CMD_STARTED
  // and the callback follows the controller's answer.
  EXPECT_EQ(BTM_CancelInquiry(), BTM_SUCCESS);
  Answer(OP_SET_EVENT_FILTER);
  EXPECT_EQ(TakeSent().size(), 1u);  // only the filter; no Inquiry
  EXPECT_TRUE(seen().completions.empty());
  StartPlain();  // a new one starts normally
  EXPECT_EQ(BTM_CancelInquiry(), BTM_CMD_STARTED);
  Answer(OP_INQUIRY_CANCEL);
  EXPECT_EQ(seen().completions.size(), 1u);
}

TEST_F(InqTest, PeriodicInquiryChecksSendsAndExits) {
  tBTM_INQ_PARMS p{};
  p.mode = BTM_GENERAL_INQUIRY;
  struct Case {
    UINT8 duration;
    UINT16 max, min;
    UINT8 result;
  };
  // Each case breaks one rule: the maximum period must exceed the minimum (6, 6), the duration
  // must not be 0, nor above 48 (49), and the minimum period must exceed the duration (5, 5).
  for (const Case& c : {Case{5, 6, 6, BTM_ILLEGAL_VALUE}, Case{0, 10, 5, BTM_ILLEGAL_VALUE},
                        Case{49, 60, 50, BTM_ILLEGAL_VALUE}, Case{5, 10, 5, BTM_ILLEGAL_VALUE}}) {
    p.duration = c.duration;
    EXPECT_EQ(BTM_SetPeriodicInquiryMode(&p, c.max, c.min, OnResult), c.result) << int(c.duration);
  }
  p.duration = 4;
  ASSERT_EQ(BTM_SetPeriodicInquiryMode(&p, 10, 6, OnResult), BTM_CMD_STARTED);
  Answer(OP_SET_EVENT_FILTER);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  // Maximum period 10 and minimum 6, two bytes each with the low one first, then the general
  // access code, duration 4 and no response limit. It passes the checks because 4 < 6 < 10.
  EXPECT_EQ(sent[1], (Bytes{0x03, 0x04, 0x09, 0x0A, 0x00, 0x06, 0x00, 0x33, 0x8B, 0x9E, 0x04, 0x00}));
  Answer(OP_PERIODIC_INQ);
  // The one-shot cancel does not touch a periodic inquiry; BTM_CancelPeriodicInquiry below is the
  // call that ends it.
  EXPECT_EQ(BTM_CancelInquiry(), BTM_WRONG_MODE);
  // Periods run on until cancelled; a device heard in an earlier period is not reported again.
  Results(1, {Response(1, MakeDev(9))});
  // Ends one period only: the mode stays active and no completion callback runs. Device 9 is then
  // repeated and only device 10 is new, which makes two reports in all.
  Complete();
  Results(1, {Response(1, MakeDev(9)), Response(1, MakeDev(10))});
  EXPECT_EQ(seen().results.size(), 2u);
  EXPECT_TRUE(seen().completions.empty());
  EXPECT_NE(BTM_IsInquiryActive() & BTM_PERIODIC_INQUIRY_ACTIVE, 0);
  // Returns success and clears the active state without waiting for the controller to answer the
  // exit command.
  EXPECT_EQ(BTM_CancelPeriodicInquiry(), BTM_SUCCESS);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Opcode({0, sent[0], {}, 0}), OP_EXIT_PERIODIC);
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
}

TEST_F(InqTest, EirUuidsAndTheServiceMask) {
  // Base UUID with 0x110B, and the same with one base byte changed.
  Bytes base = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x0B, 0x11, 0x00, 0x00};
  for (int changed = 0; changed < 2; ++changed) {
    Bytes eir = {0x11, 0x07};
    Bytes u = base;
    // Changes a byte of the base, not of the short value. The 0x110B is still in its place, so a
    // match that looked only there would wrongly accept this UUID.
    if (changed) u[3] ^= 0x01;
    eir.insert(eir.end(), u.begin(), u.end());
    tBTM_INQ_RESULTS r{};
    btm_set_eir_uuid(eir.data(), static_cast<UINT16>(eir.size()), &r);
    EXPECT_EQ(BTM_HasEirService(r.eir_uuid, 0x110B) != FALSE, changed == 0);
    // 0x110B has bit 10 of its mask word. Both words are ORed, so a bit set for some other service
    // would show up too.
    EXPECT_EQ(r.eir_uuid[0] | r.eir_uuid[1], changed ? 0u : 1u << 10);
    // The EIR has no complete 16-bit list, so a service that was not seen may still exist: the
    // answer is unknown, not absent.
    EXPECT_EQ(BTM_HasInquiryEirService(&r, 0x1108), BTM_EIR_UNKNOWN);
  }

  UINT32 mask[2] = {};
  BTM_AddEirService(mask, 0x1101);
  BTM_AddEirService(mask, 0x110B);
  BTM_AddEirService(mask, 0x113B);
  BTM_AddEirService(mask, 0x9999);  // not in the table: ignored
  EXPECT_FALSE(BTM_HasEirService(mask, 0x9999));
  UINT8 out[8] = {};
  UINT8* p = out;
  UINT8 n = 0;
  // Three services but room for two, so the type says there are more. The pointer moves on by the
  // four bytes written, and UUIDs are written low byte first.
  EXPECT_EQ(BTM_GetEirSupportedServices(mask, &p, 2, &n), BTM_EIR_MORE_16BITS_UUID_TYPE);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(p, out + 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x01, 0x11, 0x0B, 0x11}));
  // The call above advanced p, so it is set back before the second try, where room for three
  // allows the complete type.
  p = out;
  EXPECT_EQ(BTM_GetEirSupportedServices(mask, &p, 3, &n), BTM_EIR_COMPLETE_16BITS_UUID_TYPE);
  BTM_RemoveEirService(mask, 0x110B);
  EXPECT_FALSE(BTM_HasEirService(mask, 0x110B));

  // A structure running past the end ends the walk; whole UUIDs only; incomplete list after complete.
  const Bytes eir = {0x02, 0x01, 0x06, 0x06, 0x02, 0x0B, 0x11, 0x0E, 0x11, 0x99, 0x09, 0x09, 0x41};
  UINT8 len = 0;
  const UINT8* v = BTM_CheckEirData(eir.data(), 0x01, &len, static_cast<UINT16>(eir.size()));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(*v, 0x06);
  // The name structure claims 9 bytes, but only its type and one character are left, so it is not
  // returned.
  EXPECT_EQ(BTM_CheckEirData(eir.data(), 0x09, &len, static_cast<UINT16>(eir.size())), nullptr);
  UINT16 list[4] = {};
  UINT8 num = 0;
  // The list structure has length 6: one type byte and five data bytes. (6 - 1) / 2 gives two
  // whole UUIDs, and the odd 0x99 is dropped.
  EXPECT_EQ(BTM_GetEirUuidList(eir.data(), 2, &num, reinterpret_cast<UINT8*>(list), 4,
                               static_cast<UINT16>(eir.size())),
            BTM_EIR_MORE_16BITS_UUID_TYPE);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(list[0], 0x110B);
  EXPECT_EQ(list[1], 0x110E);
  // With room for one, the count reports what was stored, not the two that the list holds.
  EXPECT_EQ(BTM_GetEirUuidList(eir.data(), 2, &num, reinterpret_cast<UINT8*>(list), 1,
                               static_cast<UINT16>(eir.size())),
            BTM_EIR_MORE_16BITS_UUID_TYPE);
  EXPECT_EQ(num, 1);
}

TEST_F(InqTest, AnExtendedResultWithoutItsWholeEirIsNotRead) {
  StartPlain();
  Bytes r = Response(BTM_INQ_RESULT_EXTENDED, MakeDev(1));
  // One byte short of the fixed length. The whole response is dropped: no callback and no database
  // entry.
  r.resize(r.size() - 1);
  Results(BTM_INQ_RESULT_EXTENDED, {r});
  EXPECT_TRUE(seen().results.empty());
  EXPECT_EQ(BTM_ReadNumInqDbEntries(), 0);
}

TEST_F(InqTest, RemoteNamesTerminatedTimedOutAndOneAtATime) {
  const Dev a = MakeDev(1), b = MakeDev(2);
  ASSERT_EQ(BTM_ReadRemoteDeviceName(a.addr, OnName, 1), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ReadRemoteDeviceName(b.addr, OnName, 1), BTM_BUSY);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // Nothing is known about this device, so the request carries repetition mode 1 and clock offset
  // 0.
  EXPECT_EQ(sent[0], testsupport::Cat({{0x19, 0x04, 0x0A}, WireAddr(a.addr), {0x01, 0x00, 0x00, 0x00}}));
  // Only a Command Status: the request stays pending until the name event or the timeout.
  Answer(OP_RMT_NAME);
  // A full 248-byte name with no terminator.
  Bytes ev = testsupport::Cat({{0x00}, WireAddr(a.addr), Bytes(248, 'n')});
  Deliver(EVT_RMT_NAME, ev);
  ASSERT_EQ(seen().names.size(), 1u);
  EXPECT_EQ(seen().names[0].status, 0);
  EXPECT_EQ(seen().names[0].length, 248);
  // The terminator sits after all 248 name bytes, at index 248, so the name field must hold at
  // least 249 bytes.
  EXPECT_EQ(seen().names[0].remote_bd_name[248], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen().names[0].remote_bd_name)), std::string(248, 'n'));

  // A device found by an inquiry is paged with what the inquiry learnt.
  StartPlain();
  Results(0, {Response(0, b)});
  Complete();
  ASSERT_EQ(BTM_ReadRemoteDeviceName(b.addr, OnName, 1), BTM_CMD_STARTED);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // The clock offset 0x9234 from the inquiry result, low byte first, with its valid bit 0x8000
  // still set.
  EXPECT_EQ(sent[0], testsupport::Cat({{0x19, 0x04, 0x0A}, WireAddr(b.addr), {0x01, 0x00, 0x34, 0x92}}));
  Answer(OP_RMT_NAME);
  // Never answered: 40 s later it ends with 9.
  for (int s = 0; s < 39; ++s) btu_process_timer_evt();
  EXPECT_EQ(seen().names.size(), 1u);
  btu_process_timer_evt();
  ASSERT_EQ(seen().names.size(), 2u);
  EXPECT_EQ(seen().names[1].status, BTM_REMOTE_NAME_FAILED);
  EXPECT_EQ(seen().names[1].length, 0);
  // The failure still names the device that was asked, so a caller can match it to its request.
  EXPECT_EQ(bdaddr_cmp(seen().names[1].bd_addr, b.addr), 0);
  // A late answer finds nothing waiting; the next request can go.
  Deliver(EVT_RMT_NAME, testsupport::Cat({{0x00}, WireAddr(b.addr), Bytes(248, 0)}));
  EXPECT_EQ(seen().names.size(), 2u);
  EXPECT_EQ(BTM_ReadRemoteDeviceName(a.addr, OnName, 1), BTM_CMD_STARTED);
}

TEST_F(InqTest, DiscoverabilityChecksAccessCodesAndTheLimitedBit) {
  // A window of 0x10 is one below the smallest that HCI allows, 0x11. Of the next two calls, one
  // has an unknown mode and the other a window longer than its interval.
  EXPECT_EQ(BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0x10, 0x800), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_SetDiscoverability(3, 0, 0), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0x20, 0x10), BTM_ILLEGAL_VALUE);
  EXPECT_TRUE(TakeSent().empty());

  ASSERT_EQ(BTM_SetDiscoverability(BTM_LIMITED_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  std::vector<Bytes> sent = TakeSent();
  ASSERT_FALSE(sent.empty());
  // Limited mode answers to two access codes, so the count is 2, followed by the limited 0x9E8B00
  // and the general 0x9E8B33.
  EXPECT_EQ(sent[0], (Bytes{0x3A, 0x0C, 0x07, 0x02, 0x00, 0x8B, 0x9E, 0x33, 0x8B, 0x9E}));
  std::vector<Bytes> rest;
  // Each answer may release the next queued command, so the log is read after every one. The
  // opcodes must be answered in the order in which they were sent.
  for (UINT16 op : {OP_WRITE_CUR_IAC, UINT16{0x0C1A}, OP_WRITE_DEV_CLASS}) {
    Answer(op);
    for (Bytes& b : TakeSent()) rest.push_back(b);
  }
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], (Bytes{0x1A, 0x0C, 0x01, 0x01}));  // inquiry scan only: not connectable
  EXPECT_EQ(Opcode({0, rest[1], {}, 0}), OP_WRITE_DEV_CLASS);
  // Bit 0x20 of the middle class byte marks limited discoverable mode.
  EXPECT_NE(BTM_ReadDeviceClass()[1] & 0x20, 0);
  UINT16 window = 0, interval = 0;
  EXPECT_EQ(BTM_ReadDiscoverability(&window, &interval), BTM_LIMITED_DISCOVERABLE);
  EXPECT_EQ(window, 18);
  EXPECT_EQ(interval, 2048);

  // Connectable adds page scan; general discoverable drops the limited bit again.
  ASSERT_EQ(BTM_SetConnectability(BTM_CONNECTABLE, 0, 0), BTM_SUCCESS);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Opcode({0, sent[0], {}, 0}), 0x0C1C);  // page scan activity: 800 differs from 4096
  Answer(0x0C1C);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // Scan enable is one value for both scans: 1 for inquiry scan plus 2 for page scan. Turning on
  // page scan must keep the inquiry bit set.
  EXPECT_EQ(sent[0], (Bytes{0x1A, 0x0C, 0x01, 0x03}));
  Answer(0x0C1A);
  ASSERT_EQ(BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0), BTM_SUCCESS);
  EXPECT_EQ(TakeSent()[0], (Bytes{0x3A, 0x0C, 0x04, 0x01, 0x33, 0x8B, 0x9E}));
  EXPECT_EQ(BTM_ReadDeviceClass()[1] & 0x20, 0);
}

}  // namespace

namespace {

// Kept apart from Seen, so SetUp does not empty it; the test below clears it before use.
std::vector<tBTM_INQ_TXPWR_RESULTS>& txpwr() {
  static std::vector<tBTM_INQ_TXPWR_RESULTS> v;
  return v;
}
void OnTxPower(void* p) { txpwr().push_back(*static_cast<tBTM_INQ_TXPWR_RESULTS*>(p)); }

// One read at a time; its answer, a refusal, or 3 s of silence end it with one callback.
TEST_F(InqTest, InquiryResponseTxPowerReadsOneAtATime) {
  constexpr UINT16 OP_READ_INQ_TX_POWER = 0x0C58;
  txpwr().clear();
  ASSERT_EQ(BTM_ReadInquiryRspTxPower(OnTxPower), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ReadInquiryRspTxPower(OnTxPower), BTM_BUSY);
  EXPECT_EQ(TakeSent(), (std::vector<Bytes>{{0x58, 0x0C, 0x00}}));
  // The power is a signed byte: 0xF6 is -10. This answer also ends the read, which is why the next
  // one can start.
  Deliver(EVT_CMD_COMPLETE, {1, 0x58, 0x0C, 0x00, 0xF6});
  ASSERT_EQ(BTM_ReadInquiryRspTxPower(OnTxPower), BTM_CMD_STARTED);
  // A refusal carries just the status, so the power is reported as 0 and the controller's 0x0C is
  // kept in hci_status.
  Answer(OP_READ_INQ_TX_POWER, 0x0C);
  ASSERT_EQ(BTM_ReadInquiryRspTxPower(OnTxPower), BTM_CMD_STARTED);
  // Three one-second ticks without an answer. The timeout gives the same status as the refusal.
  for (int s = 0; s < 3; ++s) btu_process_timer_evt();
  ASSERT_EQ(txpwr().size(), 3u);
  EXPECT_EQ(txpwr()[0].status, BTM_SUCCESS);
  EXPECT_EQ(txpwr()[0].tx_power, -10);
  EXPECT_EQ(txpwr()[1].status, BTM_ERR_PROCESSING);
  EXPECT_EQ(txpwr()[1].hci_status, 0x0C);
  EXPECT_EQ(txpwr()[1].tx_power, 0);
  EXPECT_EQ(txpwr()[2].status, BTM_ERR_PROCESSING);
  // A late answer finds nothing pending.
  Deliver(EVT_CMD_COMPLETE, {1, 0x58, 0x0C, 0x00, 0x04});
  EXPECT_EQ(txpwr().size(), 3u);
  TakeSent();
}

// A peer's simple pairing cancels a running inquiry, which completes as usual.
TEST_F(InqTest, SimplePairingStopsARunningInquiry) {
  StartPlain();
  Results(BTM_INQ_RESULT_STANDARD, {Response(0, MakeDev(1))});
  btm_inq_stop_on_ssp();
  EXPECT_EQ(TakeSent(), (std::vector<Bytes>{{0x02, 0x04, 0x00}}));
  // This bit marks that pairing stopped the inquiry; btm_inq_clear_ssp below takes it away, after
  // which no activity is left.
  EXPECT_NE(BTM_IsInquiryActive() & BTM_SSP_INQUIRY_ACTIVE, 0);
  Answer(OP_INQUIRY_CANCEL);
  ASSERT_EQ(seen().completions.size(), 1u);
  EXPECT_EQ(seen().completions[0].num_resp, 1);
  btm_inq_clear_ssp();
  EXPECT_EQ(BTM_IsInquiryActive(), 0);
  // Nothing runs: nothing to stop.
  btm_inq_stop_on_ssp();
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
