// The local device's identity and the controller-vendor extension against a simulated controller:
// name, class of device, address (written through the vendor command and kept only once the
// controller confirms it), vendor-specific event registration, stored link keys.
#include <gmock/gmock.h>

#include <string>

#include "devctl_fixture.h"

namespace devctl_test {
namespace {

// Checks the device manager's identity, vendor, stored-key and audio-routing calls by what they
// return, what they send and what their callbacks receive. A test brings the stack up with Up, or
// with Start alone to act before the reset has finished, then makes calls whose commands and
// answers move when Pump runs. SentCommands shows the parameters per opcode, events_ injects
// controller events, faults() makes a command fail or go unanswered, and TickSeconds lets
// time-outs expire. Callbacks are plain functions that record into globals, so tests compare
// against values set or cleared beforehand.
constexpr UINT16 CLN = 0x0C13;
constexpr UINT16 WCOD = 0x0C24;
constexpr UINT16 V_ADDR = 0xFC01;

class IdentityTest : public DevctlFixture {
 protected:
  // Start only begins the reset; Pump carries the exchange through to the end, and the device
  // counts as up only then.
  void Up(const sim::Profile& profile = sim::DefaultProfile()) {
    Start(profile);
    Pump();
    ASSERT_TRUE(BTM_IsDeviceUp());
  }
};

TEST_F(IdentityTest, LocalNameIsCutTo31AndTooLongOrEarlyIsRefused) {
  Start(sim::DefaultProfile());
  EXPECT_EQ(BTM_SetLocalDeviceName("early"), BTM_DEV_RESET);
  Pump();
  ASSERT_TRUE(BTM_IsDeviceUp());
  // Bring-up writes the name itself, so the checks below count from this baseline and not from
  // zero.
  const size_t names_at_up = SentCommands(CLN).size();

  // Forty characters are legal input but more than the stack keeps: the call succeeds and the name
  // is cut to 31.
  const std::string forty(40, 'N');
  EXPECT_EQ(BTM_SetLocalDeviceName(forty.c_str()), BTM_CMD_STARTED);
  Pump();
  auto names = SentCommands(CLN);
  ASSERT_EQ(names.size(), names_at_up + 1);
  const Bytes& sent = names.back();
  // The command has a fixed 248-byte name field whatever the name's length, so the cut shows in
  // the zero at index 31 and not in the size.
  ASSERT_EQ(sent.size(), 248u);
  EXPECT_EQ(std::string(sent.begin(), sent.begin() + 31), std::string(31, 'N'));
  EXPECT_EQ(sent[31], 0);
  char* p_name = nullptr;
  EXPECT_EQ(BTM_ReadLocalDeviceName(&p_name), BTM_SUCCESS);
  EXPECT_EQ(std::string(p_name), std::string(31, 'N'));

  // One byte more than the 248-byte field holds, so this name is refused outright instead of being
  // cut.
  const std::string too_long(249, 'X');
  EXPECT_EQ(BTM_SetLocalDeviceName(too_long.c_str()), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_SetLocalDeviceName(nullptr), BTM_ILLEGAL_VALUE);
  Pump();
  EXPECT_EQ(SentCommands(CLN).size(), names_at_up + 1);
}

TEST_F(IdentityTest, SameClassSendsNothingNewClassIsWritten) {
  Up();
  const size_t writes = SentCommands(WCOD).size();
  // This is the class that bring-up has already written, so the call succeeds without a command.
  const DEV_CLASS same = {0x00, 0x1F, 0x00};
  EXPECT_EQ(BTM_SetDeviceClass(same), BTM_SUCCESS);
  Pump();
  EXPECT_EQ(SentCommands(WCOD).size(), writes);
  const DEV_CLASS other = {0x20, 0x04, 0x04};
  EXPECT_EQ(BTM_SetDeviceClass(other), BTM_SUCCESS);
  Pump();
  ASSERT_EQ(SentCommands(WCOD).size(), writes + 1);
  // The class is held most significant byte first and sent in reverse: 20 04 04 goes out as 04 04
  // 20.
  EXPECT_EQ(SentCommands(WCOD).back(), (Bytes{0x04, 0x04, 0x20}));
  EXPECT_EQ(std::memcmp(BTM_ReadDeviceClass(), other, 3), 0);
}

TEST_F(IdentityTest, ClassSetBeforeUpIsKeptAndNotResentWhenEqualToTheDefault) {
  Start(sim::DefaultProfile());
  const DEV_CLASS cls = {0x00, 0x1F, 0x00};
  // The call reports that the device is not up, yet it still has an effect: bring-up would
  // otherwise write this class once, and now finds nothing to change.
  EXPECT_EQ(BTM_SetDeviceClass(cls), BTM_DEV_RESET);
  Pump();
  EXPECT_TRUE(SentCommands(WCOD).empty());
}

std::vector<Bytes> g_vs_events;
void Vs1(UINT8 len, UINT8* p) { g_vs_events.push_back(Bytes(p, p + len)); }
// The empty callbacks exist for their distinct addresses, by which registrations are told apart;
// only Vs1 records what it gets.
void Vs2(UINT8, UINT8*) {}
void Vs3(UINT8, UINT8*) {}
void Vs4(UINT8, UINT8*) {}
void Vs5(UINT8, UINT8*) {}
void Vs6(UINT8, UINT8*) {}
void Vs7(UINT8, UINT8*) {}

TEST_F(IdentityTest, SixVendorEventCallbacksFitASeventhDoesNot) {
  Up();
  g_vs_events.clear();
  tBTM_VS_EVT_CB* cbs[] = {Vs1, Vs2, Vs3, Vs4, Vs5, Vs6};
  for (tBTM_VS_EVT_CB* cb : cbs) EXPECT_EQ(BTM_RegisterForVSEvents(cb, TRUE), BTM_SUCCESS);
  // The table is full here, so a repeat must be recognised before a free slot is looked for, or it
  // would fail like Vs7 below.
  EXPECT_EQ(BTM_RegisterForVSEvents(Vs1, TRUE), BTM_SUCCESS);  // already there
  EXPECT_EQ(BTM_RegisterForVSEvents(Vs7, TRUE), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_RegisterForVSEvents(Vs7, FALSE), BTM_SUCCESS);  // unknown: no change
  // Removing Vs3 frees the one slot that lets Vs7 in; the removal of the unregistered Vs7 above
  // freed none.
  EXPECT_EQ(BTM_RegisterForVSEvents(Vs3, FALSE), BTM_SUCCESS);
  EXPECT_EQ(BTM_RegisterForVSEvents(Vs7, TRUE), BTM_SUCCESS);

  // Event code 0xFF, length 3, then the payload. Callbacks get the payload without the two header
  // bytes, so Vs1 sees 55 01 02.
  events_.push_back({0xFF, 0x03, 0x55, 0x01, 0x02});
  events_.push_back({0xFF, 0x01, 0x0C});  // consumed without effect
  Pump();
  ASSERT_EQ(g_vs_events.size(), 1u);
  EXPECT_EQ(g_vs_events[0], (Bytes{0x55, 0x01, 0x02}));
}

TEST_F(IdentityTest, VendorTailStoresFeaturesAndConfigVersion) {
  struct Case {
    UINT8 cfg_version;
    UINT8 no_inc_ssp;
  };
  // The two versions sit on either side of the limit: 0x2D sets no_inc_ssp and 0x2C leaves it
  // clear.
  for (Case c : {Case{0x2D, 1}, Case{0x2C, 0}}) {
    sim::Profile p = sim::DefaultProfile();
    p.config_version = c.cfg_version;
    p.vendor_features = {1, 2, 3, 4, 5, 6, 7, 8};
    Up(p);
    EXPECT_EQ(btm_cb.vnd.no_inc_ssp, c.no_inc_ssp) << int(c.cfg_version);
    EXPECT_EQ(std::memcmp(BTM_ReadZivaFeatures(), p.vendor_features.data(), 8), 0);
    EXPECT_EQ(btm_cb.vnd.pcm_intf_rate, p.sco_pcm_params[1]);
    EXPECT_EQ(btm_cb.vnd.clock_mode, p.sco_pcm_params[4]);
    // Each case needs its own bring-up, because these values are read from the controller during
    // the reset.
    Stop();
  }
}

TEST_F(IdentityTest, WithoutTheVendorExtensionTheResetEndsAtOnceAndTheAddressCannotBeSet) {
  Start(sim::DefaultProfile(), /*vendor_extension=*/false);
  Pump();
  EXPECT_TRUE(BTM_IsDeviceUp());
  // The top six bits of an opcode are its group, and all ones means vendor-specific: 0xFC01 masks
  // to 0xFC00, while 0x0C13 masks to 0x0C00.
  for (UINT16 op : SentOpcodes()) EXPECT_NE(op & 0xFC00, 0xFC00) << std::hex << op;
  BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(BTM_SetLocalDeviceAddr(addr, nullptr), BTM_NO_RESOURCES);
}

tBTM_VSC_CMPL g_addr_cmpl;
UINT8 g_addr_status = 0xEE;
int g_addr_calls = 0;
void AddrDone(void* p) {
  ++g_addr_calls;
  g_addr_cmpl = *static_cast<tBTM_VSC_CMPL*>(p);
  // The struct copy takes over only the pointer to the parameters, so the status byte is fetched
  // while the callback is still running.
  g_addr_status = g_addr_cmpl.p_param_buf[0];
}

TEST_F(IdentityTest, NewAddressIsShownOnlyAfterTheControllerConfirms) {
  Up();
  BD_ADDR old_addr;
  BTM_GetLocalDeviceAddr(old_addr);
  BD_ADDR new_addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  g_addr_calls = 0;
  EXPECT_EQ(BTM_SetLocalDeviceAddr(new_addr, AddrDone), BTM_CMD_STARTED);
  BD_ADDR now;
  // Read before Pump, while the command is still unanswered: the old address must be the one
  // reported.
  BTM_GetLocalDeviceAddr(now);
  EXPECT_EQ(bdaddr_cmp(now, old_addr), 0);
  Pump();
  ASSERT_EQ(g_addr_calls, 1);
  EXPECT_EQ(g_addr_status, 0);
  EXPECT_EQ(g_addr_cmpl.opcode, V_ADDR);
  BTM_GetLocalDeviceAddr(now);
  EXPECT_EQ(bdaddr_cmp(now, new_addr), 0);
  // Least significant byte first on the wire; the controller took it.
  EXPECT_EQ(SentCommands(V_ADDR).back(), (Bytes{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
  const sim::BdAddr wire = controller_->address();
  EXPECT_EQ(wire[0], 0x55);
  EXPECT_EQ(wire[5], 0x00);
}

TEST_F(IdentityTest, RefusedOrUnansweredAddressKeepsTheOldOne) {
  struct Case {
    bool silent;
    UINT8 status;
  };
  // A refusal brings the controller's own status 0x12 during Pump. Silence brings nothing until
  // the command time-out supplies 0x1F after 8 seconds.
  for (Case c : {Case{false, 0x12}, Case{true, 0x1F}}) {
    Up();
    if (c.silent)
      controller_->faults().silent_opcodes.insert(V_ADDR);
    else
      controller_->faults().status_for_opcode[V_ADDR] = c.status;
    BD_ADDR old_addr;
    BTM_GetLocalDeviceAddr(old_addr);
    BD_ADDR new_addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    g_addr_calls = 0;
    EXPECT_EQ(BTM_SetLocalDeviceAddr(new_addr, AddrDone), BTM_CMD_STARTED);
    Pump();
    if (c.silent) {
      EXPECT_EQ(g_addr_calls, 0);
      TickSeconds(8);  // the command time-out answers for the controller
    }
    EXPECT_EQ(g_addr_calls, 1);
    EXPECT_EQ(g_addr_status, c.status);
    BD_ADDR now;
    BTM_GetLocalDeviceAddr(now);
    EXPECT_EQ(bdaddr_cmp(now, old_addr), 0);
    Stop();
  }
}

std::vector<Bytes> g_key_results;
void KeysDone(void* p) {
  const UINT8* b = static_cast<const UINT8*>(p);
  // Return Link Keys results vary in length: two leading bytes, then b[1] entries. The other
  // results are read as a type and a status, so just two bytes are copied.
  if (b[0] == BTM_CB_EVT_RETURN_LINK_KEYS)
    g_key_results.push_back(Bytes(b, b + 2 + b[1] * BTM_RETURN_LINK_KEY_ENTRY_LEN));
  else
    g_key_results.push_back(Bytes{b[0], b[1]});
}

TEST_F(IdentityTest, StoredKeysOneRequestAtATimeAndKeysArriveMostSignificantFirst) {
  Up();
  g_key_results.clear();
  EXPECT_EQ(BTM_ReadStoredLinkKey(nullptr, KeysDone), BTM_SUCCESS);
  // Reading and deleting share one pending-request slot, so a delete is turned away while the read
  // is open.
  EXPECT_EQ(BTM_DeleteStoredLinkKey(nullptr, KeysDone), BTM_BUSY);
  // A Return Link Keys event with no keys is ignored; one with a key reaches the waiting caller.
  events_.push_back({0x15, 0x01, 0x00});
  // Length 23 is one count byte, six address bytes and a 16-byte key. The key runs from A0 to AF,
  // so its reversal shows AF first.
  Bytes one = {0x15, 23, 1, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 16; ++i) one.push_back(static_cast<UINT8>(0xA0 + i));
  // Pushing to the front puts the key event ahead of the read's completion, which ends the
  // request. The empty event pushed next goes before both, and must not use up the waiting caller.
  events_.push_front(one);
  events_.push_front({0x15, 0x01, 0x00});
  Pump();
  // One result for the key and one for the completion; the two empty events add none.
  ASSERT_EQ(g_key_results.size(), 2u);
  const Bytes& keys = g_key_results[0];
  EXPECT_EQ(keys[0], BTM_CB_EVT_RETURN_LINK_KEYS);
  EXPECT_EQ(keys[1], 1);
  EXPECT_EQ(keys[2], 6);   // address reversed
  EXPECT_EQ(keys[7], 1);
  EXPECT_EQ(keys[8], 0xAF);  // key reversed
  EXPECT_EQ(g_key_results[1][0], BTM_CB_EVT_READ_STORED_LINK_KEYS);
  // The completion freed the slot.
  EXPECT_EQ(BTM_DeleteStoredLinkKey(nullptr, KeysDone), BTM_SUCCESS);
}

std::string g_read_name = "unset";
// Tells three outcomes apart: "unset" means not called, "null" means the time-out, and other text
// is the controller's name.
void NameRead(void* p) { g_read_name = p != nullptr ? std::string(static_cast<char*>(p)) : "null"; }

TEST_F(IdentityTest, NameFromControllerOrNullAfterTwoSeconds) {
  Up();
  EXPECT_EQ(BTM_ReadLocalDeviceNameFromController(NameRead), BTM_CMD_STARTED);
  // Only one read may be pending; the second is refused without disturbing the first.
  EXPECT_EQ(BTM_ReadLocalDeviceNameFromController(NameRead), BTM_NO_RESOURCES);
  Pump();
  EXPECT_NE(g_read_name, "unset");
  EXPECT_NE(g_read_name, "null");
  controller_->faults().silent_opcodes.insert(0x0C14);
  g_read_name = "unset";
  EXPECT_EQ(BTM_ReadLocalDeviceNameFromController(NameRead), BTM_CMD_STARTED);
  TickSeconds(1);
  EXPECT_EQ(g_read_name, "unset");
  TickSeconds(1);
  EXPECT_EQ(g_read_name, "null");
}

}  // namespace
}  // namespace devctl_test

namespace devctl_test {
namespace {

constexpr UINT16 V_I2SPCM = 0xFC6D;
constexpr UINT16 V_SCO_PCM = 0xFC1C;
constexpr UINT16 V_WBS = 0xFC7E;

void ScoData(void) {}

TEST_F(IdentityTest, AudioRoutingVendorCommands) {
  Up();
  // I2S/PCM: only a switch to or from codec 2 goes out.
  tBTM_VND_I2SPCM msbc = {2, 2, 3, 5};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_I2SPCM, &msbc), BTM_SUCCESS);
  // Repeating the codec already in use is no switch, so of the three I2S/PCM calls here only the
  // first sends a command.
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_I2SPCM, &msbc), 0);
  tBTM_VND_I2SPCM unknown = {7, 0, 0, 0};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_I2SPCM, &unknown), BTM_ILLEGAL_VALUE);
  Pump();
  ASSERT_EQ(SentCommands(V_I2SPCM).size(), 1u);
  EXPECT_EQ(SentCommands(V_I2SPCM)[0], (Bytes{0, 1, 1, 1}));

  tBTM_VND_WBS wbs = {2};
  btm_vendor_cback(BTM_VND_EVT_WBS_CODEC, &wbs);
  Pump();
  ASSERT_EQ(SentCommands(V_WBS).size(), 1u);
  EXPECT_EQ(SentCommands(V_WBS)[0], (Bytes{1, 2, 0}));

  // SCO over HCI needs a data callback; without one nothing is sent.
  tBTM_VND_SCO_PATH no_cb = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_SCO_PATH, &no_cb), BTM_ILLEGAL_VALUE);
  const UINT8 pcm[4] = {2, 0, 1, 1};
  // With the third field at 1 the audio goes over PCM and needs no callback. The four PCM bytes
  // follow a leading 0 on the wire, while the HCI route below sends 1 there.
  tBTM_VND_SCO_PATH over_pcm = {nullptr, pcm, 1, 0};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_SCO_PATH, &over_pcm), BTM_SUCCESS);
  Pump();
  ASSERT_EQ(SentCommands(V_SCO_PCM).size(), 1u);
  EXPECT_EQ(SentCommands(V_SCO_PCM)[0], (Bytes{0, 2, 0, 1, 1}));
  tBTM_VND_SCO_PATH over_hci = {reinterpret_cast<void*>(&ScoData), nullptr, 0, 1};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_SCO_PATH, &over_hci), BTM_SUCCESS);
  Pump();
  EXPECT_EQ(SentCommands(V_SCO_PCM).back()[0], 1);
}

}  // namespace
}  // namespace devctl_test

namespace devctl_test {
namespace {

constexpr UINT16 V_ACL_PRI = 0xFC57;
constexpr UINT16 V_ACL_PRI_EXT = 0xFD1A;
const BD_ADDR kPeer = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// Stands in for the priority L2CAP keeps per link: the store hook writes it and the get hook reads
// it, which is how a repeated request is seen as no change.
UINT8 g_link_priority = 0;
UINT8 g_stored_kind = 0;

TEST_F(IdentityTest, AclPriorityTellsTheControllerOnlyOnAChange) {
  Up();
  // Plays a link table with a single entry, kPeer on handle 0x0042; other addresses report no
  // link.
  btm_devctl_seams.l2cu_get_acl_priority = [](const BD_ADDR a, UINT16* h, UINT8* pri) -> BOOLEAN {
    if (bdaddr_cmp(a, kPeer) != 0) return FALSE;
    *h = 0x0042;
    *pri = g_link_priority;
    return TRUE;
  };
  btm_devctl_seams.l2cu_store_acl_priority = [](const BD_ADDR, UINT8 kind, UINT8 pri) {
    g_stored_kind = kind;
    g_link_priority = pri;
  };
  g_link_priority = 0;
  tBTM_VND_ACL_PRIORITY unknown = {{9, 9, 9, 9, 9, 9}, 1, 0, 1};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_ACL_PRIORITY, &unknown), FALSE);
  // The last field is the kind, and 3 is not a valid one, so the request fails although the link
  // exists.
  tBTM_VND_ACL_PRIORITY bad_kind = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 1, 0, 3};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_ACL_PRIORITY, &bad_kind), FALSE);
  tBTM_VND_ACL_PRIORITY high = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 1, 0, 1};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_ACL_PRIORITY, &high), TRUE);
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_ACL_PRIORITY, &high), TRUE);  // no change: nothing sent
  EXPECT_EQ(g_stored_kind, 1);
  // After a role switch the controller forgets: a high link is told again.
  tBTM_VND_ACL_PRIORITY reset_ext = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 1, 1, 2};
  EXPECT_EQ(btm_vendor_cback(BTM_VND_EVT_ACL_PRIORITY, &reset_ext), TRUE);
  Pump();
  ASSERT_EQ(SentCommands(V_ACL_PRI).size(), 1u);
  // The handle goes out least significant byte first, 0x0042 as 42 00, followed by the priority.
  EXPECT_EQ(SentCommands(V_ACL_PRI)[0], (Bytes{0x42, 0x00, 1}));
  ASSERT_EQ(SentCommands(V_ACL_PRI_EXT).size(), 1u);
  EXPECT_EQ(SentCommands(V_ACL_PRI_EXT)[0], (Bytes{0x42, 0x00, 1, 1}));
  EXPECT_EQ(g_stored_kind, 2);
}

}  // namespace
}  // namespace devctl_test
