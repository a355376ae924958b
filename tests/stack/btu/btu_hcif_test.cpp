// HCI command flow (window, pending copies, supervision) and event dispatch.
#include <string>

#include "btu_test_util.h"
#include "stack/btu/btm_vsc.h"

namespace btu_test {
namespace {

// Keeps what the stubbed seams saw, in call order, so a test can check which receivers ran and
// which came first. The stubs are lambdas without captures and reach only statics and globals. It
// outlasts a test, so SetUp clears it.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

class HcifTest : public BtuFixture {
 protected:
  void SetUp() override {
    BtuFixture::SetUp();
    Calls().clear();
  }
  // Builds a Command Complete event: the new command count, the opcode low byte first, then the
  // return parameters. For num 1 and HCI_READ_BD_ADDR (0x1009) the parameters begin 01 09 10.
  void CommandComplete(UINT8 num, UINT16 opcode, std::vector<UINT8> ret) {
    std::vector<UINT8> params = {num, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)};
    params.insert(params.end(), ret.begin(), ret.end());
    Deliver(0x0E, params);
  }
  void CommandStatus(UINT8 status, UINT8 num, UINT16 opcode) {
    Deliver(0x0F, {status, num, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)});
  }
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) btu_process_timer_evt();
  }
};

// A fresh control block lets one command out; the other two wait in cmd_xmit_q until an answer
// brings more credits.
TEST_F(HcifTest, WindowMetersCommandsAndCompleteReplacesIt) {
  btsnd_hcic_read_local_ver(0);
  btsnd_hcic_read_bd_addr();
  btsnd_hcic_read_buffer_size();
  ASSERT_EQ(SentLog().size(), 1u);
  EXPECT_EQ(Opcode(SentLog()[0]), HCI_READ_LOCAL_VERSION_INFO);
  EXPECT_EQ(Cmd().cmd_xmit_q.count, 2);
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 1);

  // The count of 2 releases both waiting commands. The answered copy leaves cmd_cmpl_q and the two
  // new ones join it: 1 - 1 + 2 = 2.
  CommandComplete(2, HCI_READ_LOCAL_VERSION_INFO, {0});
  ASSERT_EQ(SentLog().size(), 3u);
  EXPECT_EQ(Opcode(SentLog()[1]), HCI_READ_BD_ADDR);
  EXPECT_EQ(Opcode(SentLog()[2]), HCI_READ_BUFFER_SIZE);
  EXPECT_EQ(Cmd().cmd_window, 0);  // replaced by 2, not added, then both used
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 2);

  // With nothing waiting, each answer's count stands as the window, whatever it was before.
  CommandComplete(5, HCI_READ_BD_ADDR, {0});
  EXPECT_EQ(Cmd().cmd_window, 5);
  CommandComplete(1, HCI_READ_BUFFER_SIZE, {0});
  EXPECT_EQ(Cmd().cmd_window, 1);
  // Both pending copies are answered by now, so these statuses match nothing, yet their counts
  // still set the window, first to 3 and then to 2.
  CommandStatus(0, 3, HCI_READ_BUFFER_SIZE);
  EXPECT_EQ(Cmd().cmd_window, 3);
  CommandStatus(0, 2, HCI_READ_BUFFER_SIZE);
  EXPECT_EQ(Cmd().cmd_window, 2);
}

// With no credits left, a reset sent while the device state is 0 still goes out, and it takes the
// command queued before it along, in queue order.
TEST_F(HcifTest, ResetGoesOutThroughAClosedWindow) {
  btu_hcif_flush_cmd_queue();
  EXPECT_EQ(Cmd().cmd_window, 0);
  btsnd_hcic_read_bd_addr();  // device up: stays queued behind the closed window
  EXPECT_TRUE(SentLog().empty());
  btu_default_dev.state = 0;  // the device manager now waits for its reset
  btsnd_hcic_reset(0);
  ASSERT_EQ(SentLog().size(), 2u);
  EXPECT_EQ(Opcode(SentLog()[0]), HCI_READ_BD_ADDR);
  EXPECT_EQ(Opcode(SentLog()[1]), HCI_RESET);
}

// Window 5 keeps credits from being the limit, so the empty cmd_cmpl_q shows that neither command
// is held for an answer. Null arrays are accepted with a handle count of 0.
TEST_F(HcifTest, ResetAndHostCompletedPacketsGetNoCopyOrTimer) {
  Cmd().cmd_window = 5;
  btsnd_hcic_reset(0);
  btsnd_hcic_host_num_xmitted_pkts(0, nullptr, nullptr);
  EXPECT_EQ(SentLog().size(), 2u);
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 0);
  EXPECT_FALSE(Cmd().cmd_cmpl_timer.in_use);
}

tBTM_VSC_CMPL g_vsc;
std::vector<UINT8> g_vsc_params;
// Not cleared by the fixture, so each test that counts callbacks sets it to 0 first.
int g_vsc_calls;
// Copies the parameter bytes apart from the struct, which holds only a pointer to them; tests read
// g_vsc_params after the callback has returned.
void VscCallback(tBTM_VSC_CMPL* p) {
  ++g_vsc_calls;
  g_vsc = *p;
  g_vsc_params.assign(p->p_param_buf, p->p_param_buf + p->param_len);
}

TEST_F(HcifTest, SilentVendorCommandGetsFakedAnswerAfterEightSeconds) {
  g_vsc_calls = 0;
  const UINT8 param = 0x55;
  EXPECT_EQ(BTM_VendorSpecificCommand(0x0C8B, 1, &param, VscCallback), BTM_CMD_STARTED);
  ASSERT_EQ(SentLog().size(), 1u);
  // One tick short of the limit. The eighth fails the command: the callback gets the single byte
  // 0x1F, the pending copy goes and one credit comes back, so later commands aren't blocked.
  Seconds(7);
  EXPECT_EQ(g_vsc_calls, 0);
  Seconds(1);
  ASSERT_EQ(g_vsc_calls, 1);
  EXPECT_EQ(g_vsc.opcode, 0xFC8B);
  EXPECT_EQ(g_vsc_params, std::vector<UINT8>({0x1F}));
  EXPECT_EQ(btu_default_dev.last_status, 2);
  EXPECT_EQ(Cmd().cmd_window, 1);
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 0);
}

TEST_F(HcifTest, EverySentCommandRestartsTheSupervision) {
  // With one credit the second command would wait in the queue and not restart the timer, so the
  // window is opened first.
  Cmd().cmd_window = 5;
  g_vsc_calls = 0;
  BTM_VendorSpecificCommand(0xFC01, 0, nullptr, VscCallback);
  Seconds(5);
  btsnd_hcic_read_bd_addr();
  Seconds(5);
  EXPECT_EQ(g_vsc_calls, 0);  // 8 s run from the latest command
  // The timer was restarted at second 5, so it fires at 13. It fails the oldest copy, the vendor
  // command, though the time ran from the newer one.
  Seconds(3);
  EXPECT_EQ(g_vsc_calls, 1);
  // The second command is still pending and supervised again.
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 1);
  EXPECT_TRUE(Cmd().cmd_cmpl_timer.in_use);
}

TEST_F(HcifTest, VendorCompleteAndStatusReachTheCallback) {
  g_vsc_calls = 0;
  BTM_VendorSpecificCommand(0xFC6E, 0, nullptr, VscCallback);
  CommandComplete(1, 0xFC6E, {0x00, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(g_vsc_calls, 1);
  EXPECT_EQ(g_vsc_params.size(), 9u);
  EXPECT_FALSE(Cmd().cmd_cmpl_timer.in_use);

  // The count of 1 in the answer above reopened the window for this command. A status event has no
  // return parameters, so the callback gets just the status byte.
  BTM_VendorSpecificCommand(0xFC57, 0, nullptr, VscCallback);
  CommandStatus(0x0C, 1, 0xFC57);
  ASSERT_EQ(g_vsc_calls, 2);
  EXPECT_EQ(g_vsc_params, std::vector<UINT8>({0x0C}));
}

void* g_rand_cb_seen;
// The pointer given to the sender is kept with the command and comes back with its answer. Opcode
// 0x2018 logs as 8216, and the 9 bytes are the status and eight random bytes.
TEST_F(HcifTest, LeRandCompleteReturnsTheStoredCallback) {
  static int marker;
  btu_seams.ble_rand_enc_complete = [](UINT16 opcode, const UINT8* p, UINT16 len, void* cb, UINT8) {
    g_rand_cb_seen = cb;
    Calls().push_back("rand " + std::to_string(opcode) + " len " + std::to_string(len));
  };
  btsnd_hcic_ble_rand(&marker);
  CommandComplete(1, HCI_BLE_RAND, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(g_rand_cb_seen, &marker);
  EXPECT_EQ(Calls(), std::vector<std::string>({"rand 8216 len 9"}));
}

// The failed status carries none of the command's parameters, so the receivers are given the 13
// bytes saved in the pending copy. Security hears of the failure before L2CAP.
TEST_F(HcifTest, CreateConnectionFailureReachesSecurityAndL2cap) {
  static std::vector<UINT8> cmd_seen;
  btu_seams.sec_conn_failed = [](UINT16, UINT8 status, const UINT8* p, UINT16 len, UINT8) {
    Calls().push_back("sec " + std::to_string(status));
    cmd_seen.assign(p, p + len);
  };
  btu_seams.l2c_conn_failed = [](UINT16, UINT8 status, const UINT8*, UINT16, UINT8) {
    Calls().push_back("l2c " + std::to_string(status));
  };
  const BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  btsnd_hcic_create_conn(addr, 0xCC18, 1, 0, 0, 1);
  CommandStatus(0x04, 1, HCI_CREATE_CONNECTION);
  EXPECT_EQ(Calls(), std::vector<std::string>({"sec 4", "l2c 4"}));
  ASSERT_EQ(cmd_seen.size(), 13u);
  EXPECT_EQ(cmd_seen[0], 6);  // address as sent, least significant first
}

TEST_F(HcifTest, CommandStatusTakesTheOldestCopyEvenOnMismatch) {
  Cmd().cmd_window = 5;
  static const UINT8* params_seen;
  btu_seams.inq_status_failed = [](UINT16, UINT8, const UINT8* p, UINT16, UINT8) {
    params_seen = p;
    Calls().push_back("inq");
  };
  const LAP lap = {0x9E, 0x8B, 0x33};
  btsnd_hcic_inquiry(lap, 1, 0);
  btsnd_hcic_inquiry(lap, 2, 0);
  CommandStatus(0x0C, 1, HCI_INQUIRY);
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 1);  // only the oldest consumed
  EXPECT_NE(params_seen, nullptr);
  // A status for another opcode still drops the oldest copy, and routes without parameters.
  btsnd_hcic_read_bd_addr();
  // Two copies are pending here, the second inquiry and the address read. The status drops the
  // inquiry, which is older, and its parameters are withheld because they belong to another
  // opcode.
  CommandStatus(0x0C, 1, HCI_INQUIRY_CANCEL);
  EXPECT_EQ(params_seen, nullptr);
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 1);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(HcifTest, CommandCompleteSearchesThePendingQueue) {
  Cmd().cmd_window = 5;
  btsnd_hcic_read_bd_addr();
  btsnd_hcic_read_buffer_size();
  // Answers the newer command first: a complete event removes the copy with its own opcode, not
  // the oldest. The address read (0x1009, so first byte 0x09) stays pending and supervised.
  CommandComplete(1, HCI_READ_BUFFER_SIZE, {0});
  ASSERT_EQ(Cmd().cmd_cmpl_q.count, 1);
  auto* left = static_cast<BT_HDR*>(GKI_getfirst(&Cmd().cmd_cmpl_q));
  EXPECT_EQ(reinterpret_cast<UINT8*>(left + 1)[0], 0x09);
  EXPECT_TRUE(Cmd().cmd_cmpl_timer.in_use);
}

TEST_F(HcifTest, TimeoutOfListedOpcodeFakesACommandStatus) {
  btu_seams.sec_auth_failed = [](UINT16 op, UINT8 status, const UINT8* p, UINT16 len, UINT8) {
    // Logs -1 for a null pointer, so missing parameters can't pass for empty ones. The expected 31
    // is the timeout's status 0x1F, and 2 is the length of the saved handle.
    Calls().push_back("auth " + std::to_string(status) + " params " + std::to_string(p ? len : -1));
  };
  btsnd_hcic_auth_request(0x0042);
  Seconds(8);
  EXPECT_EQ(Calls(), std::vector<std::string>({"auth 31 params 2"}));
}

TEST_F(HcifTest, TimeoutWithNothingPendingOnlyReopensTheWindow) {
  Cmd().cmd_window = 0;
  btu_hcif_cmd_timeout(0);
  EXPECT_EQ(Cmd().cmd_window, 1);
}

TEST_F(HcifTest, TransportSwitchLetsOnlyTheSwitchCommandOut) {
  Cmd().cmd_window = 0;
  btsnd_hcic_read_bd_addr();  // waits for a credit
  BTU_SetTransportState(BTU_TRANSPORT_SWITCHING);
  // Three credits would cover every command here, so from now on only the transport state holds
  // any back. The switch command passes the address read that was queued before it.
  Cmd().cmd_window = 3;
  BTM_VendorSpecificCommand(HCI_VSC_TRANSPORT_SWITCH, 0, nullptr, nullptr);
  ASSERT_EQ(SentLog().size(), 1u);
  EXPECT_EQ(Opcode(SentLog()[0]), HCI_VSC_TRANSPORT_SWITCH);
  btsnd_hcic_read_buffer_size();
  EXPECT_EQ(SentLog().size(), 1u);
  BTU_SetTransportState(BTU_FULL_STACK_ACTIVE);
  ASSERT_EQ(SentLog().size(), 3u);
  EXPECT_EQ(Opcode(SentLog()[1]), HCI_READ_BD_ADDR);
  EXPECT_EQ(Opcode(SentLog()[2]), HCI_READ_BUFFER_SIZE);
}

TEST_F(HcifTest, HciOverIpcSendsToTheLightStack) {
  static UINT16 ipc_event;
  // The stub receives ownership of the buffer and has to free it.
  btu_seams.uipc_send_buf = [](BT_HDR* p) {
    ipc_event = p->event;
    GKI_freebuf(p);
  };
  BTU_SetTransportState(BTU_LITE_STACK_ACTIVE);
  EXPECT_TRUE(BTU_IsHciOverIpc());
  btsnd_hcic_read_bd_addr();
  EXPECT_TRUE(SentLog().empty());
  EXPECT_EQ(ipc_event, BT_EVT_TO_LM_HCI_CMD);
  BTU_SetTransportState(BTU_FULL_STACK_ACTIVE);
  EXPECT_FALSE(BTU_IsHciOverIpc());
}

// ----- Event dispatch --------------------------------------------------------------------------

#define RECORD_EVT(name) \
  btu_seams.name = [](UINT8, const UINT8*, UINT16 len) { Calls().push_back(#name " " + std::to_string(len)); }

TEST_F(HcifTest, EventsReachTheirReceiversInOrder) {
  RECORD_EVT(sec_connected);
  RECORD_EVT(l2c_link_conn_comp);
  RECORD_EVT(sco_connected);
  RECORD_EVT(sec_disconnected);
  RECORD_EVT(sco_removed);
  RECORD_EVT(pm_mode_change);
  RECORD_EVT(sco_mode_change);
  RECORD_EVT(hd_pm_mode_change);
  RECORD_EVT(rmt_name);
  RECORD_EVT(sec_rmt_name);
  RECORD_EVT(ble_ltk_req);
  RECORD_EVT(sec_user_conf_req);
  RECORD_EVT(sec_passkey_notif);
  // One row per event: code, parameters, and the receivers in the order they must run, each with
  // the length it gets. Byte 9 of Connection Complete picks the path, 1 for security and L2CAP, 0
  // for SCO. The LE row loses its subevent byte, so 13 bytes arrive as 12.
  struct Case {
    UINT8 code;
    std::vector<UINT8> params;
    std::vector<std::string> expect;
  } cases[] = {
      {0x03, {0, 1, 0, 1, 2, 3, 4, 5, 6, 1, 0}, {"sec_connected 11", "l2c_link_conn_comp 11"}},
      {0x03, {0, 1, 0, 1, 2, 3, 4, 5, 6, 0, 0}, {"sco_connected 11"}},
      {0x05, {0, 1, 0, 0x13}, {"sco_removed 4", "sec_disconnected 4"}},
      {0x14, {0, 1, 0, 2, 0x20, 0}, {"sco_mode_change 6", "pm_mode_change 6", "hd_pm_mode_change 6"}},
      {0x07, {0, 1, 2, 3, 4, 5, 6, 'a', 'b'}, {"rmt_name 9", "sec_rmt_name 9"}},
      {0x3E, {0x05, 0x40, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12}, {"ble_ltk_req 12"}},
      {0x33, {1, 2, 3, 4, 5, 6, 0x40, 0xE2, 1, 0}, {"sec_user_conf_req 10"}},
      {0x3B, {1, 2, 3, 4, 5, 6, 0x40, 0xE2, 1, 0}, {"sec_passkey_notif 10"}},
      {0x11, {1, 0}, {}},  // Flush Occurred: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Calls().clear();
    Deliver(c.code, c.params);
    EXPECT_EQ(Calls(), c.expect);
  }
}

TEST_F(HcifTest, ShortOrOverCountedEventsAreDropped) {
  RECORD_EVT(sec_connected);
  RECORD_EVT(l2c_num_completed_pkts);
  RECORD_EVT(ble_adv_report);
  RECORD_EVT(dev_return_link_keys);
  RECORD_EVT(inq_results_std);
  Deliver(0x03, {0, 1, 0, 1, 2});                // Connection Complete cut short
  Deliver(0x13, {3, 1, 0, 1, 0});                // 3 handles claimed, 1 present
  Deliver(0x15, {1, 1, 2, 3});                   // 1 key claimed, 22 bytes missing
  // A standard result is 14 bytes: two need 29 with the count byte, and 15 are present.
  Deliver(0x02, {2, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0, 0, 0, 0});  // 2 results, 1 present
  Deliver(0x3E, {0x02, 1, 0, 0, 1, 2, 3, 4, 5, 6, 20, 1, 2});    // report data past the end
  Deliver(0x0E, {1, 0x09});                      // Command Complete without an opcode
  EXPECT_TRUE(Calls().empty());
  // The header may not claim more parameters than the message holds.
  BT_HDR* p = MakeEvent(0x03, {0, 1, 0, 1, 2, 3, 4, 5, 6, 1, 0}, 40);
  // Bypasses Deliver, which can't claim a false length. The 11 bytes form a valid Connection
  // Complete, so the claimed 40 is the one reason to drop it.
  btu_hcif_process_event(0, p);
  GKI_freebuf(p);
  EXPECT_TRUE(Calls().empty());
  Deliver(0x3E, {0x02, 1, 0, 0, 1, 2, 3, 4, 5, 6, 2, 0xAA, 0xBB, 0xC0});
  EXPECT_EQ(Calls(), std::vector<std::string>({"ble_adv_report 13"}));
}

TEST_F(HcifTest, HardwareErrorReportsDownAndResetsAnUpDevice) {
  btu_default_dev.device_up = TRUE;
  Deliver(0x10, {0x01});
  EXPECT_EQ(btu_default_dev.state, 0);  // the default device reset restarted bring-up
  ASSERT_FALSE(SentLog().empty());
  EXPECT_EQ(Opcode(SentLog()[0]), HCI_RESET);
}

TEST_F(HcifTest, VendorEventEFGoesToTheVendorCallbackWhenInstalled) {
  Deliver(0xEF, {1, 2, 3});  // no callback: ignored
  static UINT8 seen_len;
  btu_cb.p_vendor_cback = [](UINT8 event, void* p_data) {
    EXPECT_EQ(event, BTU_VND_EVT_HCI_EVT_EF);
    seen_len = static_cast<tBTU_VND_HCI_EVT*>(p_data)->param_len;
  };
  Deliver(0xEF, {1, 2, 3});
  EXPECT_EQ(seen_len, 3);
}

}  // namespace
}  // namespace btu_test
