// The device manager's API on the running stack: every function's message as the DM's handlers
// receive it (event, field order, values, copied lists), and the functions that answer at once.
#include <cstring>
#include <string>

#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_lower.h"
#include "bta/sys/bta_sys_int.h"
#include "os/sync.h"
#include "tests/support/bta_fixture.h"

namespace btatest {
namespace {

// The one remote address the tests pass in. The Confirm row expects it in a trace as
// 00:1b:dc:0a:0b:0c, so changing these bytes means changing that text too.
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

// A message as a DM handler received it: its bytes (the whole buffer) and where it lived.
struct Msg {
  // A copy is needed because the test looks at the message after the stack is done with the
  // buffer.
  std::vector<UINT8> bytes;
  // Kept as a number for arithmetic only. The buffer may be freed by the time a check runs, so
  // nothing may be read through this address.
  uintptr_t addr = 0;
  // Copying into a T avoids alignment and aliasing trouble with the byte vector. T must be a plain
  // struct no larger than the recorded buffer, as the size is not checked. Pointers inside the
  // copy still aim into the original buffer: turn them into a position with Offset and read there
  // with At.
  template <class T>
  T As() const {
    T t;
    std::memcpy(&t, bytes.data(), sizeof(T));
    return t;
  }
  // The reference points into `bytes`, so it holds only as long as this Msg lives unchanged.
  const BT_HDR& Hdr() const { return *reinterpret_cast<const BT_HDR*>(bytes.data()); }
  // The offset from the start of the message a pointer in it aims at.
  size_t Offset(const void* p) const { return reinterpret_cast<uintptr_t>(p) - addr; }
  // The counterpart of Offset. For a list placed right behind a struct, Offset gives the size of
  // the struct and At with that number gives the list's copy. There is no bounds check.
  const UINT8* At(size_t offset) const { return bytes.data() + offset; }
};

// Guards g_msgs, as a handler may append from the stack's side while the test body empties the
// list.
os::Mutex g_mu;
std::vector<Msg> g_msgs;

// Stands in for the DM's handlers. It keeps a copy and leaves the message itself alone: freeing
// stays with the caller, which the buffer count at the end of the table test confirms.
void RecordMsg(BT_HDR* p_msg) {
  Msg m;
  // The size is that of the whole GKI buffer, not of the message struct, so lists and parameters
  // placed behind the struct are recorded as well. It can exceed what the message uses, so checks
  // on it may only ask for a minimum.
  const UINT16 size = GKI_get_buf_size(p_msg);
  m.bytes.assign(reinterpret_cast<UINT8*>(p_msg), reinterpret_cast<UINT8*>(p_msg) + size);
  m.addr = reinterpret_cast<uintptr_t>(p_msg);
  // Taken after the copy is made, so the lock covers just the append.
  std::lock_guard<os::Mutex> g(g_mu);
  g_msgs.push_back(std::move(m));
}

// Swapping empties the shared list in the same locked step, so no message is returned twice or
// lost between reading and clearing.
std::vector<Msg> TakeMsgs() {
  std::lock_guard<os::Mutex> g(g_mu);
  std::vector<Msg> out;
  out.swap(g_msgs);
  return out;
}

// Atomic because the test body sets it while the code under test reads it through the seam.
std::atomic<bool> g_disabling{false};
BOOLEAN FakeDisabling(void) { return g_disabling.load(); }
// The UUID is logged in decimal: 0x1200 appears as "eir 4608 1", where the last digit tells adding
// from removing.
void FakeEir(UINT16 uuid, BOOLEAN adding) { EventLog::Add("eir " + std::to_string(uuid) + " " + std::to_string(adding)); }

// Recording fakes of the device manager and SDP below.
std::atomic<bool> g_le_up{false}, g_br_up{false}, g_device_up{false};
// 0xFF stands for no known role and makes FakeGetRole report an error. Other values are handed out
// as the role.
std::atomic<UINT8> g_role{0xFF};
std::atomic<UINT16> g_sdp_status{0};
// A transport other than LE is answered from g_br_up, so the two flags let a test raise one link
// at a time.
BOOLEAN FakeAclUp(const BD_ADDR, UINT8 transport) {
  return transport == BTA_TRANSPORT_LE ? g_le_up.load() : g_br_up.load();
}
// The log entry is the evidence that a removal got this far; a refused removal must leave the log
// empty.
BOOLEAN FakeSecDelete(const BD_ADDR) {
  EventLog::Add("sec delete");
  return TRUE;
}
// The role is written even when the call reports failure, which is why the IsMaster test can find
// 0xFF in the trace.
UINT8 FakeGetRole(const BD_ADDR, UINT8* p_role) {
  *p_role = g_role;
  return g_role == 0xFF ? 7 : 0;
}
BOOLEAN FakeDeviceUp(void) { return g_device_up.load(); }
// Not reset between tests, so the handle values depend on what ran before. No test here compares
// them.
UINT32 g_next_handle = 0x10000;
// The handle advances and is written whatever the status, so a caller has to go by the return
// value.
UINT16 FakeSetDi(const tSDP_DI_RECORD*, UINT32* p_handle) {
  *p_handle = g_next_handle++;
  return g_sdp_status;
}
// Neither of the two reading fakes fills in the record, so only the returned status can be tested
// with them.
UINT16 FakeGetDi(UINT8, tSDP_DI_GET_RECORD*, tSDP_DISCOVERY_DB*) { return g_sdp_status; }
UINT16 FakeGetLocalDi(tSDP_DI_GET_RECORD*, UINT32*) { return g_sdp_status; }

// These callbacks do nothing. A test passes one in and, where it checks it, compares the address
// with the one carried in the message.
void SecCback(UINT8, tBTA_DM_SEC*) {}
void SearchCback(UINT8, tBTA_DM_SEARCH*) {}
void CmplCback(void*) {}
void EncCback(const BD_ADDR, UINT8, UINT8) {}
void VscCback(tBTM_VSC_CMPL*) {}
void SwitchCback(UINT8, UINT8) {}
void ExecCback(void*) {}
BOOLEAN SelCback(const BD_ADDR, const UINT8*) { return TRUE; }
void AdvCback(UINT8) {}
void RssiCback(const BD_ADDR, UINT8, INT8) {}
void FiltCback(UINT8, UINT8, UINT8) {}

// The parameter is really a pointer, as array parameters are in C++, so the length has to come
// from BD_ADDR_LEN and not from sizeof.
bool SamePeer(const BD_ADDR a) { return std::memcmp(a, kPeer, BD_ADDR_LEN) == 0; }

// Cuts the stack off right behind the API: messages travel through the running system but end in
// RecordMsg instead of the DM's actions. A test therefore sees either the message that was posted
// or the answer given at once.
class DmApiTest : public BtaFixture {
 protected:
  // The hooks must stand before SetUp enables Bluetooth, because the enable request is the first
  // message that has to be recorded.
  void BeforeStart() override {
    // The loop variable is a reference to the table entry. Without the & only a local copy would
    // change and the real actions would run.
    for (tBTA_DM_ACTION*& action : bta_dm_seams.action) action = RecordMsg;
    bta_dm_seams.search_sm_execute = RecordMsg;
    bta_dm_seams.disabling = FakeDisabling;
    bta_dm_seams.eir_update_uuid = FakeEir;
    // The fakes' state is global and outlives a test, so it is put back here; otherwise one test's
    // link, role or SDP status would leak into the next.
    g_disabling = false;
    g_le_up = g_br_up = g_device_up = false;
    g_role = 0xFF;
    g_sdp_status = 0;
    bta_lower.BTM_IsAclConnectionUp = FakeAclUp;
    bta_lower.BTM_SecDeleteDevice = FakeSecDelete;
    bta_lower.BTM_GetRole = FakeGetRole;
    bta_lower.SDP_SetLocalDiRecord = FakeSetDi;
    bta_lower.SDP_GetDiRecord = FakeGetDi;
    bta_lower.SDP_GetLocalDiRecord = FakeGetLocalDi;
    // The count of device ID records also outlives a test, and the three-handle limit can only be
    // tested from a count of zero.
    bta_dm_di_reset();
    // Drops messages left by an earlier test, so that SetUp can expect exactly one.
    TakeMsgs();
  }
  void SetUp() override {
    BtaFixture::SetUp();
    UINT8 status = 1;
    OnApp([&] { status = BTA_EnableBluetooth(SecCback); });
    // The status comes back at once but the message is handled later, so the stack must come to
    // rest before the list is counted.
    Settle();
    ASSERT_EQ(status, BTA_SUCCESS);
    // Taking the enable message here also removes it, so the first Call of a test returns only its
    // own messages.
    ASSERT_EQ(TakeMsgs().size(), 1u);
    // Clears what starting up may have logged, as the tests compare the log in full.
    EventLog::Take();
  }
  // Calls `fn` as the application and returns what reached the DM's handlers.
  std::vector<Msg> Call(const std::function<void()>& fn) {
    // The order matters: run the call, wait until the stack is idle, then take the list. Without
    // the wait a message could turn up in the next Call, and an expected empty result would prove
    // nothing.
    OnApp(fn);
    Settle();
    return TakeMsgs();
  }
};

// One API call with the message it must produce. The table loop checks the event itself and leaves
// the fields to `check`.
struct Row {
  const char* name;
  std::function<void()> call;
  // The high byte selects the handler and the low byte is the index within it: 0x010C is entry
  // 0x0C of the DM, while 0x02xx goes to the search state machine.
  UINT16 event;
  // Runs after the call has finished, on the recorded copy, so a caller's local lists are already
  // gone by then.
  std::function<void(const Msg&)> check;
};

// Runs a table of calls over one enabled stack. Since no real action runs, the DisableBluetooth
// row does not take the DM down and the rows after it still work.
TEST_F(DmApiTest, EachFunctionPostsItsMessage) {
  // Static, so that lambdas without a capture can name it.
  static tBT_UUID uuids[3];
  for (int i = 0; i < 3; ++i) {
    uuids[i] = {};
    uuids[i].len = 2;
    // Gives 0x1101, 0x1102 and 0x1103, so the EirAddUUID row, which passes uuids[1], expects
    // 0x1102.
    uuids[i].uu.uuid16 = static_cast<UINT16>(0x1101 + i);
  }
  static tBTM_INQ_PARMS inq = {0, 10, 5, 0, 1, {0x20, 0x04, 0x00, 0xFF, 0xFF, 0x00}};
  // Only the addresses of these two ints are used, cast to the pointer types the API wants.
  // Nothing may read through those pointers, as there is just an int behind them.
  static int eir_cfg_marker, adv_marker;
  static tSDP_DISCOVERY_DB* const kDb = reinterpret_cast<tSDP_DISCOVERY_DB*>(&adv_marker);
  // Longer than the 248 characters a name may have, to force the cut. The row captures it by
  // reference, so the table must run inside this scope.
  const std::string long_name(300, 'n');

  const Row rows[] = {
      {"SetDeviceName", [&] { BTA_DmSetDeviceName(long_name.c_str()); }, 0x0102,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SET_NAME>();
         // Of the 300 characters passed, 248 remain at indices 0 to 247, and the terminating zero
         // follows at index 248.
         EXPECT_EQ(std::strlen(p.name), 248u);
         EXPECT_EQ(p.name[248], 0);
       }},
      {"SetVisibility", [] { BTA_DmSetVisibility(255, 1, 255, 255); }, 0x0103,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SET_VISIBILITY>();
         EXPECT_EQ(p.disc_mode, 255);
         EXPECT_EQ(p.conn_mode, 1);
         EXPECT_EQ(p.pair_mode, 255);
         EXPECT_EQ(p.conn_paired_only, 255);
       }},
      {"SetScanParam", [] { BTA_DmSetScanParam(1, 2, 3, 4); }, 0x0104,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SET_SCAN_PARAM>();
         // Four different arguments, so two fields filled the wrong way round would show.
         EXPECT_EQ(p.page_scan_interval, 1);
         EXPECT_EQ(p.page_scan_window, 2);
         EXPECT_EQ(p.inq_scan_interval, 3);
         EXPECT_EQ(p.inq_scan_window, 4);
         // An exact count of 1 works because the loop clears the recorder before the call.
         EXPECT_EQ(TraceRecorder::Count("BTA_DmSetScanParam: 1, 2, 3, 4", BTA_TRACE_TYPE_API), 1);
       }},
      {"SetAfhChannels", [] { BTA_DmSetAfhChannels(10, 20); }, 0x0105,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SET_AFH_CHANNELS>();
         EXPECT_EQ(p.first, 10);
         EXPECT_EQ(p.last, 20);
       }},
      {"SignalStrength", [] { BTA_DmSignalStrength(3, 5, 1); }, 0x0106,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SIG_STRENGTH>();
         EXPECT_EQ(p.mask, 3);
         EXPECT_EQ(p.period, 5);
         EXPECT_EQ(p.start, 1);
       }},
      {"VendorSpecificCommand", [] {
         // A local array that is gone when the check runs, so the message has to carry its own
         // copy.
         const UINT8 params[] = {1, 2, 3};
         EXPECT_EQ(BTA_DmVendorSpecificCommand(0xFC4E, 3, params, VscCback), BTA_SUCCESS);
       }, 0x0107,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_VENDOR_SPECIFIC_COMMAND>();
         EXPECT_EQ(p.opcode, 0xFC4E);
         EXPECT_EQ(p.param_len, 3);
         // The parameters share the message's buffer and start directly behind the struct, so one
         // free releases both.
         EXPECT_EQ(m.Offset(p.p_param_buf), sizeof(tBTA_DM_API_VENDOR_SPECIFIC_COMMAND));
         // The pointer in the message is turned into an offset and read from the recorded copy,
         // because the original buffer may no longer exist.
         EXPECT_EQ(std::vector<UINT8>(m.At(m.Offset(p.p_param_buf)), m.At(m.Offset(p.p_param_buf)) + 3),
                   std::vector<UINT8>({1, 2, 3}));
         EXPECT_EQ(p.p_cback, VscCback);
       }},
      {"WriteInqTxPower", [] { BTA_DmWriteInqTxPower(-7); }, 0x0108,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_TX_INQPWR>().tx_power, -7); }},
      {"AddDevice", [] {
         const DEV_CLASS dc = {0x20, 0x04, 0x04};
         const LINK_KEY key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
         BTA_DmAddDevice(kPeer, dc, key, 0x22, TRUE, 5, 4);
       }, 0x010A,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_ADD_DEVICE>();
         EXPECT_TRUE(SamePeer(p.bd_addr));
         // Looking at the last element, here and for the link key, shows that the whole array was
         // copied.
         EXPECT_EQ(p.dc[2], 0x04);
         EXPECT_EQ(p.link_key[15], 16);
         EXPECT_EQ(p.tm, 0x22u);
         EXPECT_EQ(p.is_trusted, 1);
         EXPECT_EQ(p.key_type, 5);
         EXPECT_EQ(p.pin_length, 4);
         // The caller passes no such flag: it follows from the key pointer not being null, just as
         // dc_known follows from the class pointer. The next row passes null for both and expects
         // 0.
         EXPECT_EQ(p.link_key_known, 1);
         EXPECT_EQ(p.dc_known, 1);
         // This variant takes no name, so the field has to be an empty string and not leftover
         // buffer contents.
         EXPECT_EQ(p.bd_name[0], 0);
       }},
      {"AddDevWithName", [] {
         UINT8 features[24] = {};
         // Marks the last of the 24 feature bytes, so a copy that stops early is noticed.
         features[23] = 0x80;
         BTA_DmAddDevWithName(kPeer, nullptr, "phone", features, 0, nullptr, 0, 0);
       }, 0x010A,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_ADD_DEVICE>();
         EXPECT_EQ(p.link_key_known, 0);
         EXPECT_EQ(p.dc_known, 0);
         EXPECT_STREQ(reinterpret_cast<const char*>(p.bd_name), "phone");
         EXPECT_EQ(p.features[23], 0x80);
       }},
      {"CloseACL", [] { BTA_DmCloseACL(kPeer, TRUE, 2); }, 0x010B,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_REMOVE_ACL>();
         EXPECT_TRUE(SamePeer(p.bd_addr));
         EXPECT_EQ(p.remove_dev, 1);
         EXPECT_EQ(p.transport, 2);
         EXPECT_EQ(TraceRecorder::Count("BTA_DmCloseACL (1)", BTA_TRACE_TYPE_API), 1);
       }},
      {"Bond", [] { BTA_DmBond(kPeer); }, 0x010C,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BOND>().transport, 0); }},
      {"BondByTransport", [] { BTA_DmBondByTransport(kPeer, 2); }, 0x010C,
       [](const Msg& m) {
         EXPECT_TRUE(SamePeer(m.As<tBTA_DM_API_BOND>().bd_addr));
         EXPECT_EQ(m.As<tBTA_DM_API_BOND>().transport, 2);
       }},
      {"BondCancel", [] { BTA_DmBondCancel(kPeer); }, 0x010D,
       [](const Msg& m) { EXPECT_TRUE(SamePeer(m.As<tBTA_DM_API_BOND_CANCEL>().bd_addr)); }},
      {"PinReply accepted", [] { BTA_DmPinReply(kPeer, TRUE, 4, reinterpret_cast<const UINT8*>("1234")); }, 0x010E,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_PIN_REPLY>();
         EXPECT_EQ(p.accept, 1);
         EXPECT_EQ(p.pin_len, 4);
         EXPECT_EQ(std::memcmp(p.p_pin, "1234", 4), 0);
       }},
      {"PinReply refused", [] { BTA_DmPinReply(kPeer, FALSE, 4, reinterpret_cast<const UINT8*>("1234")); }, 0x010E,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_PIN_REPLY>();
         EXPECT_EQ(p.accept, 0);
         // A refusal drops the PIN: length 4 was passed in, yet the message carries length 0 and
         // an empty PIN.
         EXPECT_EQ(p.pin_len, 0);
         EXPECT_EQ(p.p_pin[0], 0);
       }},
      {"PinReply of 17 bytes is a refusal", [] {
         BTA_DmPinReply(kPeer, TRUE, 17, reinterpret_cast<const UINT8*>("12345678901234567"));
       }, 0x010E,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_PIN_REPLY>();
         // The longest PIN is 16 bytes. With 17 the accept flag is turned into a refusal instead
         // of the PIN being cut, and a request is still posted so that the peer gets an answer.
         EXPECT_EQ(p.accept, 0);
         EXPECT_EQ(p.pin_len, 0);
       }},
      {"LinkPolicy", [] { BTA_DmLinkPolicy(kPeer, 0x0005, TRUE); }, 0x010F,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_LINK_POLICY>();
         EXPECT_EQ(p.policy_mask, 5);
         EXPECT_EQ(p.set, 1);
       }},
      {"AuthorizeReply", [] { BTA_DmAuthorizeReply(kPeer, 12, 2); }, 0x0110,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_AUTH_REPLY>();
         EXPECT_EQ(p.service, 12);
         EXPECT_EQ(p.response, 2);
       }},
      {"Confirm", [] { BTA_DmConfirm(kPeer, TRUE); }, 0x0113,
       [](const Msg& m) {
         EXPECT_EQ(m.As<tBTA_DM_API_CONFIRM>().accept, 1);
         EXPECT_EQ(TraceRecorder::Count("BTA_DmConfirm = 00:1b:dc:0a:0b:0c", BTA_TRACE_TYPE_DEBUG), 1);
         EXPECT_EQ(TraceRecorder::Count("    accept = 01", BTA_TRACE_TYPE_DEBUG), 1);
       }},
      {"SetEncryption", [] { BTA_DmSetEncryption(kPeer, 2, EncCback, 3); }, 0x0114,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SET_ENCRYPTION>();
         EXPECT_EQ(p.transport, 2);
         EXPECT_EQ(p.p_callback, EncCback);
         EXPECT_EQ(p.sec_act, 3);
         EXPECT_TRUE(SamePeer(p.bd_addr));
         // Value checks go by field name and cannot see the layout, so the order of the fields is
         // pinned separately with offsetof.
         EXPECT_LT(offsetof(tBTA_DM_API_SET_ENCRYPTION, transport), offsetof(tBTA_DM_API_SET_ENCRYPTION, p_callback));
         EXPECT_LT(offsetof(tBTA_DM_API_SET_ENCRYPTION, sec_act), offsetof(tBTA_DM_API_SET_ENCRYPTION, bd_addr));
       }},
      {"ReadRemoteDeviceName", [] { BTA_DmReadRemoteDeviceName(kPeer, CmplCback, 1); }, 0x0115,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_READ_REMOTE_NAME>();
         EXPECT_TRUE(SamePeer(p.bd_addr));
         EXPECT_EQ(p.transport, 1);
         EXPECT_EQ(p.p_cback, CmplCback);
         EXPECT_LT(offsetof(tBTA_DM_API_READ_REMOTE_NAME, transport), offsetof(tBTA_DM_API_READ_REMOTE_NAME, p_cback));
       }},
      {"SetLocalDeviceAddr", [] { BTA_DmSetLocalDeviceAddr(kPeer, CmplCback); }, 0x0116,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_SET_LOCAL_ADDR>().p_cback, CmplCback); }},
      {"PasskeyCancel", [] { BTA_DmPasskeyCancel(kPeer); }, 0x0117,
       [](const Msg& m) { EXPECT_TRUE(SamePeer(m.As<tBTA_DM_API_PASKY_CANCEL>().bd_addr)); }},
      {"LocalOob", [] { BTA_DmLocalOob(); }, 0x0118, [](const Msg&) {}},
      {"ci_io_req", [] { bta_dm_ci_io_req(kPeer, 1, 0, 1); }, 0x0119,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_CI_IO_REQ>();
         EXPECT_EQ(p.io_cap, 1);
         EXPECT_EQ(p.oob_data, 0);
         EXPECT_EQ(p.auth_req, 1);
       }},
      {"ci_rmt_oob", [] {
         BT_OCTET16 c, r;
         // Different fill bytes tell the two 16-byte values apart; the checks look at the end of
         // the first and the start of the second.
         std::memset(c, 0xC1, sizeof c);
         std::memset(r, 0x52, sizeof r);
         bta_dm_ci_rmt_oob(TRUE, kPeer, c, r);
       }, 0x011A,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_CI_RMT_OOB>();
         EXPECT_TRUE(SamePeer(p.bd_addr));
         EXPECT_EQ(p.c[15], 0xC1);
         EXPECT_EQ(p.r[0], 0x52);
         EXPECT_EQ(p.accept, 1);
         EXPECT_LT(offsetof(tBTA_DM_CI_RMT_OOB, r), offsetof(tBTA_DM_CI_RMT_OOB, accept));
       }},
      {"SwitchStack", [] { BTA_DmSwitchStack(2, SwitchCback); }, 0x011B,
       [](const Msg& m) {
         EXPECT_EQ(m.As<tBTA_DM_API_SWITCH_STACK>().new_mode, 2);
         EXPECT_EQ(m.As<tBTA_DM_API_SWITCH_STACK>().p_cback, SwitchCback);
       }},
      {"BleStackEnable", [] { BTA_DmBleStackEnable(TRUE); }, 0x011D,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_STACK_ENABLE>().enable, 1); }},
      {"AddBleKey", [] {
         tBTA_LE_KEY_VALUE key = {};
         // A mark at index 27 shows that at least the first 28 bytes of the key value are copied,
         // whatever the key type.
         key.raw[27] = 0x77;
         BTA_DmAddBleKey(kPeer, &key, 0x10);
       }, 0x011E,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_ADD_BLEKEY>();
         EXPECT_EQ(p.blekey.raw[27], 0x77);
         EXPECT_EQ(p.key_type, 0x10);
       }},
      {"AddBleDevice", [] { BTA_DmAddBleDevice(kPeer, 1, 2); }, 0x011F,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_ADD_BLE_DEVICE>();
         // The call passes the address type 1 before the device type 2, while the message stores
         // them the other way round, so the values must cross over.
         EXPECT_EQ(p.dev_type, 2);
         EXPECT_EQ(p.addr_type, 1);
         EXPECT_LT(offsetof(tBTA_DM_API_ADD_BLE_DEVICE, dev_type), offsetof(tBTA_DM_API_ADD_BLE_DEVICE, addr_type));
       }},
      {"BlePasskeyReply refused", [] { BTA_DmBlePasskeyReply(kPeer, FALSE, 123456); }, 0x0120,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_PASSKEY_REPLY>().passkey, 0u); }},
      {"BlePasskeyReply", [] { BTA_DmBlePasskeyReply(kPeer, TRUE, 123456); }, 0x0120,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_PASSKEY_REPLY>().passkey, 123456u); }},
      {"BleConfirmReply", [] { BTA_DmBleConfirmReply(kPeer, TRUE); }, 0x0121,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_CONFIRM_REPLY>().accept, 1); }},
      {"BleSecurityGrant", [] { BTA_DmBleSecurityGrant(kPeer, 3); }, 0x0122,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_SEC_GRANT>().res, 3); }},
      {"BleSetBgConnType", [] { BTA_DmBleSetBgConnType(2, SelCback); }, 0x0123,
       [](const Msg& m) {
         EXPECT_EQ(m.As<tBTA_DM_API_BLE_SET_BG_CONN_TYPE>().bg_conn_type, 2);
         EXPECT_EQ(m.As<tBTA_DM_API_BLE_SET_BG_CONN_TYPE>().p_select_cback, SelCback);
       }},
      {"SetBlePrefConnParams", [] { BTA_DmSetBlePrefConnParams(kPeer, 6, 3200, 0, 500); }, 0x0124,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_BLE_CONN_PARAMS>();
         EXPECT_EQ(p.conn_int_min, 6);
         EXPECT_EQ(p.conn_int_max, 3200);
         // The arguments are 6, 3200, 0, 500 with the latency third, but the message places the
         // timeout ahead of the latency.
         EXPECT_EQ(p.supervision_tout, 500);
         EXPECT_EQ(p.slave_latency, 0);
         EXPECT_LT(offsetof(tBTA_DM_API_BLE_CONN_PARAMS, supervision_tout),
                   offsetof(tBTA_DM_API_BLE_CONN_PARAMS, slave_latency));
       }},
      {"SetBleConnScanParams", [] { BTA_DmSetBleConnScanParams(96, 48); }, 0x0125,
       [](const Msg& m) {
         EXPECT_EQ(m.As<tBTA_DM_API_BLE_SCAN_PARAMS>().scan_int, 96);
         EXPECT_EQ(m.As<tBTA_DM_API_BLE_SCAN_PARAMS>().scan_window, 48);
       }},
      {"BleUpdateConnectionParam", [] { BTA_DmBleUpdateConnectionParam(kPeer, 8, 16, 2, 600); }, 0x0126,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_UPDATE_CONN_PARAM>();
         EXPECT_EQ(p.min_int, 8);
         EXPECT_EQ(p.max_int, 16);
         EXPECT_EQ(p.latency, 2);
         EXPECT_EQ(p.timeout, 600);
       }},
      {"BleConfigLocalPrivacy", [] { BTA_DmBleConfigLocalPrivacy(TRUE); }, 0x0127,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_LOCAL_PRIVACY>().privacy_enable, 1); }},
      {"SetBleAdvParams directed", [] {
         const tBLE_BD_ADDR dir = {1, {1, 2, 3, 4, 5, 6}};
         BTA_DmSetBleAdvParams(32, 64, &dir);
       }, 0x0128,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_BLE_ADV_PARAMS>();
         EXPECT_EQ(p.adv_int_min, 32);
         EXPECT_EQ(p.adv_int_max, 64);
         // An assert, because the reads below rely on the address lying right behind the struct.
         ASSERT_EQ(m.Offset(p.p_dir_bda), sizeof(tBTA_DM_API_BLE_ADV_PARAMS));
         EXPECT_EQ(m.At(sizeof(tBTA_DM_API_BLE_ADV_PARAMS))[0], 1);
         // Byte 0 is the address type and bytes 1 to 6 are the address, so index 6 is its last
         // byte.
         EXPECT_EQ(m.At(sizeof(tBTA_DM_API_BLE_ADV_PARAMS))[6], 6);
         EXPECT_EQ(TraceRecorder::Count("BTA_DmSetBleAdvParam: 32, 64", BTA_TRACE_TYPE_API), 1);
       }},
      {"SetBleAdvParams undirected", [] { BTA_DmSetBleAdvParams(32, 64, nullptr); }, 0x0128,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_ADV_PARAMS>().p_dir_bda, nullptr); }},
      {"BleSetAdvConfig", [] { BTA_DmBleSetAdvConfig(0x13, reinterpret_cast<tBTA_BLE_ADV_DATA*>(&adv_marker), AdvCback); },
       0x0129,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SET_ADV_CONFIG>();
         EXPECT_EQ(p.data_mask, 0x13);
         EXPECT_EQ(p.p_adv_cfg, reinterpret_cast<tBTA_BLE_ADV_DATA*>(&adv_marker));  // kept, not copied
         EXPECT_EQ(p.p_adv_data_cmpl_cback, AdvCback);
         // The advertising and the scan response setters post the same event, and this flag is all
         // that tells the handler which data is meant.
         EXPECT_EQ(p.is_scan_rsp, 0);
       }},
      {"BleSetScanRspConfig", [] { BTA_DmBleSetScanRspConfig(0x01, nullptr, nullptr); }, 0x0129,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_SET_ADV_CONFIG>().is_scan_rsp, 1); }},
      {"BleSetDataChannelPDULength", [] { BTA_DmBleSetDataChannelPDULength(kPeer, 251); }, 0x012A,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_SET_DATA_LENGTH>().tx_data_length, 251); }},
      {"BleMonitorLinkRSSI", [] { BTA_DmBleMonitorLinkRSSI(kPeer, 7, -80, 5, -40, RssiCback); }, 0x012B,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_BLE_MONITOR_LINK_RSSI>();
         EXPECT_EQ(p.alert_mask, 7);
         // The thresholds are negative, so the field must be signed: read as an unsigned byte, -80
         // would come out as 176.
         EXPECT_EQ(p.low, -80);
         EXPECT_EQ(p.range, 5);
         EXPECT_EQ(p.high, -40);
         EXPECT_EQ(p.p_cback, RssiCback);
       }},
      {"BleMonitorAdvRSSI", [] { BTA_DmBleMonitorAdvRSSI(1, -90, 2, -30, RssiCback); }, 0x012C,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_BLE_MONITOR_ADV_RSSI>().high, -30); }},
      {"BleEnableFilterCondition", [] {
         const tBLE_BD_ADDR target = {0, {6, 5, 4, 3, 2, 1}};
         BTA_DmBleEnableFilterCondition(TRUE, &target, FiltCback);
       }, 0x012E,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_ENABLE_SCAN_FILTER>();
         EXPECT_EQ(p.enable, 1);
         ASSERT_EQ(m.Offset(p.p_target), sizeof(tBTA_DM_API_ENABLE_SCAN_FILTER));
         EXPECT_EQ(m.At(sizeof(tBTA_DM_API_ENABLE_SCAN_FILTER))[1], 6);
         EXPECT_EQ(p.p_cback, FiltCback);
       }},
      {"BleScatternetEnable", [] { BTA_DmBleScatternetEnable(TRUE); }, 0x012F,
       [](const Msg& m) {
         // Scatternet and dynamic scan share event 0x012F. The handler tells them apart by
         // layer_specific, 1 here and 2 in the next row.
         EXPECT_EQ(m.Hdr().layer_specific, 1);
         EXPECT_EQ(m.As<tBTA_DM_API_BLE_FEATURE_ENABLE>().enable, 1);
         EXPECT_EQ(TraceRecorder::Count("BTA_DmBleScatternetEnable: 1", BTA_TRACE_TYPE_API), 1);
       }},
      {"BleDynamicScanEnable", [] { BTA_DmBleDynamicScanEnable(TRUE); }, 0x012F,
       [](const Msg& m) {
         EXPECT_EQ(m.Hdr().layer_specific, 2);
         EXPECT_EQ(TraceRecorder::Count("BTA_DmBleDynamicScanEnable: 1", BTA_TRACE_TYPE_API), 1);
       }},
      {"EirAddUUID", [] { BTA_DmEirAddUUID(&uuids[1]); }, 0x0134,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_UPDATE_EIR_UUID>();
         EXPECT_EQ(p.is_add, 1);
         EXPECT_EQ(p.uuid.len, 2);
         EXPECT_EQ(p.uuid.uu.uuid16, 0x1102);
       }},
      {"EirRemoveUUID", [] { BTA_DmEirRemoveUUID(&uuids[0]); }, 0x0134,
       [](const Msg& m) { EXPECT_EQ(m.As<tBTA_DM_API_UPDATE_EIR_UUID>().is_add, 0); }},
      {"SetEIRConfig", [] { BTA_DmSetEIRConfig(reinterpret_cast<tBTA_DM_EIR_CONF*>(&eir_cfg_marker)); }, 0x0135,
       [](const Msg& m) {
         EXPECT_EQ(m.As<tBTA_DM_API_SET_EIR_CONFIG>().p_eir_cfg, reinterpret_cast<tBTA_DM_EIR_CONF*>(&eir_cfg_marker));
       }},
      {"EnableTestMode", [] { BTA_EnableTestMode(); }, 0x0136,
       [](const Msg&) { EXPECT_EQ(TraceRecorder::Count("BTA_EnableTestMode", BTA_TRACE_TYPE_API), 1); }},
      {"DisableTestMode", [] { BTA_DisableTestMode(); }, 0x0137,
       [](const Msg&) { EXPECT_EQ(TraceRecorder::Count("BTA_DisableTestMode", BTA_TRACE_TYPE_API), 1); }},
      {"executecallback", [] { bta_dmexecutecallback(ExecCback, &eir_cfg_marker); }, 0x0138,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_EXECUTE_CBACK>();
         EXPECT_EQ(p.p_param, &eir_cfg_marker);
         EXPECT_EQ(p.p_exec_cback, ExecCback);
         EXPECT_LT(offsetof(tBTA_DM_API_EXECUTE_CBACK, p_param), offsetof(tBTA_DM_API_EXECUTE_CBACK, p_exec_cback));
       }},
      {"CoexOp", [] {
         tBTA_DM_COEX_PARAMS params = {};
         // Marks a late element of the parameter block, to show that the block is copied by value
         // and does not depend on this local variable.
         params.frame_config.period_type[31] = 9;
         EXPECT_EQ(BTA_DmCoexOp(3, 1, &params), BTA_SUCCESS);
       }, 0x0139,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_COEX_OP>();
         EXPECT_EQ(p.op, 3);
         EXPECT_EQ(p.ctr_id, 1);
         EXPECT_EQ(p.params.frame_config.period_type[31], 9);
         EXPECT_EQ(TraceRecorder::Count("BTA_DmCoexOp(op: 3)", BTA_TRACE_TYPE_API), 1);
       }},
      {"PasskeyReqReply", [] { BTA_DmPasskeyReqReply(TRUE, kPeer, 999999); }, 0x013B,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_PASKY_REQ_REPLY>();
         EXPECT_TRUE(SamePeer(p.bd_addr));
         EXPECT_EQ(p.accept, 1);
         // The largest six-digit passkey. It does not fit in 16 bits, so a field that is too
         // narrow would fail here.
         EXPECT_EQ(p.passkey, 999999u);
         EXPECT_EQ(TraceRecorder::Count("BTA_DmPasskeyReqReply", BTA_TRACE_TYPE_API), 1);
       }},
      {"DisableBluetooth", [] { BTA_DisableBluetooth(); }, 0x0101, [](const Msg&) {}},
      {"Search", [] { BTA_DmSearch(&inq, 0x00100020, SearchCback); }, 0x0200,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SEARCH>();
         EXPECT_EQ(std::memcmp(&p.inq_params, &inq, sizeof inq), 0);
         EXPECT_EQ(p.services, 0x00100020u);
         EXPECT_EQ(p.p_cback, SearchCback);
         EXPECT_EQ(p.rs_res, 0);
         // A search without a UUID list must say so in both fields, as a handler may look at
         // either one.
         EXPECT_EQ(p.num_uuid, 0);
         EXPECT_EQ(p.p_uuid, nullptr);
       }},
      {"SearchExt with 3 UUIDs", [] {
         const tBTA_SERVICE_MASK_EXT list = {0x40000000, 3, uuids};
         BTA_DmSearchExt(&inq, &list, SearchCback);
       }, 0x0200,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_SEARCH>();
         EXPECT_EQ(p.services, 0x40000000u);
         EXPECT_EQ(p.num_uuid, 3);
         ASSERT_EQ(m.Offset(p.p_uuid), sizeof(tBTA_DM_API_SEARCH));
         // Three UUIDs of 20 bytes each make 60. The buffer comes from a pool and may be larger,
         // hence "at least".
         EXPECT_GE(m.bytes.size(), sizeof(tBTA_DM_API_SEARCH) + 60);
         EXPECT_EQ(std::memcmp(m.At(sizeof(tBTA_DM_API_SEARCH)), uuids, 60), 0);
       }},
      {"SearchCancel", [] { BTA_DmSearchCancel(); }, 0x0201, [](const Msg&) {}},
      {"Discover", [] { BTA_DmDiscover(kPeer, 0x20, SearchCback, TRUE); }, 0x0202,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_DISCOVER>();
         EXPECT_TRUE(SamePeer(p.bd_addr));
         EXPECT_EQ(p.services, 0x20u);
         EXPECT_EQ(p.p_cback, SearchCback);
         EXPECT_EQ(p.sdp_search, 1);
         // BTA_DmDiscover has no transport argument, so the message carries 0; the ByTransport row
         // passes 2 and expects it unchanged.
         EXPECT_EQ(p.transport, 0);
         EXPECT_EQ(p.num_uuid, 0);
       }},
      {"DiscoverByTransport", [] {
         const tBTA_SERVICE_MASK_EXT list = {0x40000000, 2, uuids};
         BTA_DmDiscoverByTransport(kPeer, &list, SearchCback, FALSE, 2);
       }, 0x0202,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_DISCOVER>();
         EXPECT_EQ(p.transport, 2);
         EXPECT_EQ(p.num_uuid, 2);
         ASSERT_EQ(m.Offset(p.p_uuid), sizeof(tBTA_DM_API_DISCOVER));
         // Only the two UUIDs counted in the list are compared, 2 times 20 bytes, although the
         // array holds three.
         EXPECT_EQ(std::memcmp(m.At(sizeof(tBTA_DM_API_DISCOVER)), uuids, 40), 0);
       }},
      {"DiscoverExt", [] {
         const tBTA_SERVICE_MASK_EXT list = {0x40000000, 1, uuids};
         BTA_DmDiscoverExt(kPeer, &list, SearchCback, TRUE);
       }, 0x0202,
       [](const Msg& m) {
         EXPECT_EQ(m.As<tBTA_DM_API_DISCOVER>().transport, 0);
         EXPECT_EQ(m.As<tBTA_DM_API_DISCOVER>().num_uuid, 1);
       }},
      {"DiDiscover", [] { BTA_DmDiDiscover(kPeer, kDb, 750, SearchCback); }, 0x0208,
       [](const Msg& m) {
         auto p = m.As<tBTA_DM_API_DI_DISC>();
         EXPECT_TRUE(SamePeer(p.bd_addr));
         EXPECT_EQ(p.p_sdp_db, kDb);  // the caller's
         EXPECT_EQ(p.len, 750u);
         EXPECT_EQ(p.p_cback, SearchCback);
       }},
  };
  // Counted once around the whole table, so a message that is not freed after its handler shows up
  // at the end.
  const int before = BuffersInUse();
  for (const Row& row : rows) {
    // Without this, traces of an earlier row would add to the exact counts that the checks expect.
    TraceRecorder::Clear();
    const std::vector<Msg> msgs = Call(row.call);
    // An assert, since everything below reads msgs[0]. It also catches a call that posts twice.
    ASSERT_EQ(msgs.size(), 1u) << row.name;
    EXPECT_EQ(msgs[0].Hdr().event, row.event) << row.name;
    // Names the row in failures raised inside `check`, which does not print the name itself.
    SCOPED_TRACE(row.name);
    row.check(msgs[0]);
  }
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(DmApiTest, EnableRegistersBothIdsAndTheEirHookUnlessADisableIsUnderWay) {
  // SetUp has already enabled Bluetooth, so this looks at what that one call registered.
  OnApp([] {
    EXPECT_TRUE(bta_sys_registration_active(BTA_ID_DM));
    EXPECT_TRUE(bta_sys_registration_active(BTA_ID_DM_SEARCH));
    EXPECT_EQ(bta_sys_cb.eir_cb, FakeEir);
  });
  g_disabling = true;
  UINT8 status = 0;
  // While a disable is under way, enabling must fail at once and post nothing.
  EXPECT_TRUE(Call([&] { status = BTA_EnableBluetooth(SecCback); }).empty());
  EXPECT_EQ(status, BTA_FAILURE);
  g_disabling = false;
  // A null security callback is accepted and passed on as null.
  const std::vector<Msg> msgs = Call([&] { status = BTA_EnableBluetooth(nullptr); });
  EXPECT_EQ(status, BTA_SUCCESS);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Hdr().event, 0x0100);
  EXPECT_EQ(msgs[0].As<tBTA_DM_API_ENABLE>().p_sec_cback, nullptr);
  // The DM's disable functions only clear their flags.
  InBtu([] { bta_sys_disable(BTA_SYS_HW_BLUETOOTH); });
  OnApp([] {
    EXPECT_FALSE(bta_sys_registration_active(BTA_ID_DM));
    EXPECT_FALSE(bta_sys_registration_active(BTA_ID_DM_SEARCH));
  });
}

TEST_F(DmApiTest, RemoveDeviceRefusesWhileAnyLinkIsUp) {
  struct Case {
    bool le, br;
    UINT8 status;
    std::vector<std::string> log;
  };
  // One link on LE, one on the other transport, then none. Only the last case may reach the
  // security layer, and the expected log shows it.
  const Case cases[] = {{true, false, BTA_FAILURE, {}}, {false, true, BTA_FAILURE, {}}, {false, false, BTA_SUCCESS, {"sec delete"}}};
  for (const Case& c : cases) {
    g_le_up = c.le;
    g_br_up = c.br;
    // Starts at a value that no case expects, so a status that was never set cannot pass.
    UINT8 status = 9;
    OnApp([&] { status = BTA_DmRemoveDevice(kPeer); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(EventLog::Take(), c.log);
  }
}

TEST_F(DmApiTest, IsMasterIsDeviceUpAndUseSsrAnswerAtOnce) {
  // Starts as TRUE, so the FALSE expected below must come from the call.
  BOOLEAN master = TRUE;
  OnApp([&] { master = BTA_DmIsMaster(kPeer); });
  // With the role at 0xFF the lower layer reports an error, and the answer then has to be "not
  // master".
  EXPECT_FALSE(master);
  EXPECT_EQ(TraceRecorder::Count("BTA_DmIsMaster role:xff", BTA_TRACE_TYPE_API), 1);
  g_role = 0;
  OnApp([&] { master = BTA_DmIsMaster(kPeer); });
  EXPECT_TRUE(master);
  OnApp([] {
    // Replaced in this test alone, as no other one here asks whether the device is up.
    bta_lower.BTM_IsDeviceUp = FakeDeviceUp;
    EXPECT_FALSE(BTA_DmIsDeviceUp());
    g_device_up = true;
    EXPECT_TRUE(BTA_DmIsDeviceUp());
    EXPECT_FALSE(BTA_DmUseSsr(kPeer));
  });
}

TEST_F(DmApiTest, DeviceIdRecordsKeepThreeHandlesAndAnnouncePnpInTheEir) {
  tSDP_DI_RECORD rec = {};
  UINT32 handle = 0;
  OnApp([&] {
    rec.primary_record = TRUE;
    EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_SUCCESS);  // the primary is not counted
    rec.primary_record = FALSE;
    // Three further records fill the limit, and the fourth call after the loop must fail even
    // though SDP would still accept it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_SUCCESS) << i;
    EXPECT_EQ(bta_dm_di_count(), 3);
    EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_FAILURE);
  });
  // One primary and three further records give four entries, with 4608 being 0x1200. The refused
  // call must not add a fifth.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>(4, "eir 4608 1"));
  OnApp([&] {
    // The count is full at this point. It is cleared so that the next failure can only come from
    // the SDP status.
    bta_dm_di_reset();
    g_sdp_status = 1;
    EXPECT_EQ(BTA_DmSetLocalDiRecord(&rec, &handle), BTA_FAILURE);
    tSDP_DI_GET_RECORD got;
    EXPECT_EQ(BTA_DmGetDiRecord(1, &got, nullptr), BTA_FAILURE);
    EXPECT_EQ(BTA_DmGetLocalDiRecord(&got, &handle), BTA_FAILURE);
    g_sdp_status = 0;
    EXPECT_EQ(BTA_DmGetDiRecord(1, &got, nullptr), BTA_SUCCESS);
  });
  // A record that SDP rejected must not be announced in the EIR, and reading records logs nothing
  // either.
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(DmApiTest, VendorCommandWithoutCallbackOrBufferFails) {
  UINT8 status = 0;
  // Without a callback the result could not be delivered, so the request is refused before
  // anything is posted.
  EXPECT_TRUE(Call([&] { status = BTA_DmVendorSpecificCommand(0xFC01, 0, nullptr, nullptr); }).empty());
  EXPECT_EQ(status, BTA_FAILURE);
  // Every public buffer taken: the request is dropped and said so.
  EXPECT_TRUE(Call([&] {
                // Takes buffers until the pool returns null and remembers them, so that they can
                // all be given back.
                std::vector<void*> held;
                while (void* p = GKI_getbuf(GKI_BUF0_SIZE)) held.push_back(p);
                // The callback is valid this time, so the lack of a buffer is the only reason left
                // for the failure.
                status = BTA_DmVendorSpecificCommand(0xFC01, 0, nullptr, VscCback);
                // Given back inside the same lambda, before Call waits for the stack, which needs
                // buffers for its own work.
                for (void* p : held) GKI_freebuf(p);
              }).empty());
  EXPECT_EQ(status, BTA_FAILURE);
}

TEST_F(DmApiTest, ActionIndicesOf60OrMoreOnlyTraceAndFree) {
  const int before = BuffersInUse();
  TraceRecorder::Clear();
  // 0x3C is 60, the first index past the table, and 0xFF is the highest possible one: both ends of
  // the range that has no action.
  Post(NewMsg(0x013C));
  Post(NewMsg(0x01FF));
  EXPECT_TRUE(TakeMsgs().empty());
  EXPECT_EQ(TraceRecorder::Count("bta_dm_sm_execute event:0x3c", BTA_TRACE_TYPE_EVENT), 1);
  EXPECT_EQ(TraceRecorder::Count("bta_dm_sm_execute event:0xff", BTA_TRACE_TYPE_EVENT), 1);
  // A message without an action must still be freed, although no handler has seen it.
  EXPECT_EQ(BuffersInUse(), before);
}

BOOLEAN LogHs(BT_HDR* p) {
  // The figure after "size" is a yes or no and not a length: 1 means the buffer has room for at
  // least a BT_HDR.
  EventLog::Add("hs " + std::to_string(p->event) + " size " + std::to_string(GKI_get_buf_size(p) >= BT_HDR_SIZE) +
                " ls " + std::to_string(p->layer_specific));
  // TRUE tells the system layer to free the message, so the handler must not keep the pointer.
  return TRUE;
}

TEST_F(DmApiTest, ScoDataReadyPostsTheCallersEventWithTheIndex) {
  // Static, so that the lambda below can name it without a capture.
  static const tBTA_SYS_REG hs = {LogHs, nullptr};
  OnApp([] {
    // The registration table is shared with the running stack, so the entry is changed under the
    // GKI lock.
    GKI_lock();
    bta_sys_set_registration(BTA_ID_HS, &hs);
    GKI_unlock();
  });
  TraceRecorder::Clear();
  // The event belongs to the caller and not to the DM: its high byte 0x19 routes it to the handler
  // registered for BTA_ID_HS. The second argument travels in layer_specific.
  OnApp([] { bta_dm_sco_ci_data_ready(0x1916, 2); });
  Settle();
  // 0x1916 is 6422 in decimal, and "ls 2" is the index passed in.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"hs 6422 size 1 ls 2"}));
  EXPECT_TRUE(TraceRecorder::Starting("BTA got event").empty());
}

}  // namespace
}  // namespace btatest
