// The OBEX profiles' UI: their inits at the device manager's enabled report under each
// configuration flag, and their MMI events on the running BTUI_APP task (virtual time) shown on a
// recording platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_ftc.h"
#include "app/profiles/btapp_fts.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_opp.h"
#include "app/profiles/btapp_pbc.h"
#include "app/ui/btui_obex_ui.h"
#include "app/ui/btui_ui_int.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_menu.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu_seams.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/files.h"

namespace {

using uitest::RecordingPlatform;
using V = std::vector<std::string>;

// ----- Inits ----------------------------------------------------------------------------------------

void RecordEnables() {
  using P = RecordingPlatform;
  // The initializer is positional: the slots are ftc, fts, opc, ops, pbc in that order, so each
  // logged name is right only while the struct keeps its member order. Replacing the enables lets
  // an init run to its end and leave one line in the log without starting the profile application
  // behind it.
  btui_obex_ui_enables = {[] { P::Log("ftc enable"); }, [] { P::Log("fts enable"); }, [] { P::Log("opc enable"); },
                          [] { P::Log("ops enable"); }, [] { P::Log("pbc enable"); }};
}

// Runs the profile starts directly on the test's own thread, with no stack or application task.
// What an init did is read from the log lines of the recorded enables and, for the clients, from
// the UI slots in btui_cfg.
class ObexUiInitTest : public ::testing::Test {
 protected:
  ObexUiInitTest() : folder_("obex-ui-init") {}
  // Clearing the whole table before filling five members leaves the starts of other profiles
  // empty, so a run of the starts can log nothing but the OBEX enables. The order of these
  // assignments has no effect on the order in which the starts run.
  void SetUp() override {
    btui_app_profile_starts = {};
    btui_app_profile_starts.ftc = btui_ftc_ui_init;
    btui_app_profile_starts.fts = btui_fts_ui_init;
    btui_app_profile_starts.opc = btui_opc_ui_init;
    btui_app_profile_starts.ops = btui_ops_ui_init;
    btui_app_profile_starts.pbc = btui_pbc_ui_init;
    RecordEnables();
  }
  // The start table, the enables and the configuration are globals that outlive the case. The
  // location is taken back here, before the members are destroyed, because folder_ goes away with
  // the fixture and the configuration must not keep pointing at it. The defaults undo the support
  // flags that the last text switched off.
  void TearDown() override {
    btui_app_profile_starts = {};
    btui_obex_ui_enables_reset();
    btui_cfg_set_location(nullptr, nullptr);
    btui_cfg_set_defaults();
  }
  // Registers with `text` as btui_cfg.txt and runs the enabled report's starts.
  V Start(const char* p_text) {
    // The same file is written again for each text. Mode "wb" truncates it, so no setting of an
    // earlier call remains, and it keeps "\n" as one byte on Windows too. The file has to be
    // closed before the registration below, or the buffered text might not be on disk yet.
    std::FILE* f = std::fopen(folder_.File("btui_cfg.txt").c_str(), "wb");
    std::fputs(p_text, f);
    std::fclose(f);
    btui_cfg_set_location(folder_.path().c_str(), "btui_cfg.txt");
    btui_app_cfg_init();
    // Drops whatever the platform recorded up to here, so the returned list holds only what the
    // starts themselves logged.
    RecordingPlatform::Take();
    btui_app_run_profile_starts();
    return RecordingPlatform::Take();
  }
  testsupport::TempFolder folder_;
  RecordingPlatform platform_;
};

TEST_F(ObexUiInitTest, EachInitRunsUnderItsFlagAndCallsItsApplicationEnable) {
  // The order in which the starts run: ftc, pbc, fts, ops, opc. It is neither the member order in
  // RecordEnables nor the assignment order in SetUp, and each row below is this list with the
  // switched-off profiles taken out.
  const V all = {"ftc enable", "pbc enable", "fts enable", "ops enable", "opc enable"};
  struct Row {
    const char* text;
    V want;
  };
  // The first text sets nothing, so it shows that all five flags are on by default. The rows also
  // depend on a registration beginning from the defaults: "PBC_SUPPORTED=0" expects "ftc enable"
  // again although the row before it switched that profile off.
  const Row rows[] = {
      {"# all\n", all},
      {"FTC_SUPPORTED=0\n", {"pbc enable", "fts enable", "ops enable", "opc enable"}},
      {"PBC_SUPPORTED=0\n", {"ftc enable", "fts enable", "ops enable", "opc enable"}},
      {"FTS_SUPPORTED=0\n", {"ftc enable", "pbc enable", "ops enable", "opc enable"}},
      {"OPS_SUPPORTED=0\n", {"ftc enable", "pbc enable", "fts enable", "opc enable"}},
      {"OPC_SUPPORTED=0\n", {"ftc enable", "pbc enable", "fts enable", "ops enable"}},
      {"FTC_SUPPORTED=0\nPBC_SUPPORTED=0\nFTS_SUPPORTED=0\nOPS_SUPPORTED=0\nOPC_SUPPORTED=0\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Start(row.text), row.want);
  }
  // The client inits fill their key slots; the servers have none.
  Start("# all\n");
  EXPECT_NE(btui_cfg.opc_ui.p_event_hdlr, nullptr);
  EXPECT_NE(btui_cfg.ftc_ui.p_event_hdlr, nullptr);
  EXPECT_NE(btui_cfg.pbc_ui.p_event_hdlr, nullptr);
  EXPECT_NE(btui_cfg.ftc_ui.p_menu, nullptr);
  EXPECT_NE(btui_cfg.pbc_ui.p_menu, nullptr);
  EXPECT_NE(btui_cfg.opc_ui.p_menu, nullptr);
}

// ----- MMI events -----------------------------------------------------------------------------------

class ObexUiEventTest : public btatest::BtaFixture {
 protected:
  // The event handlers and the task-creating seam have to be in place before the stack brings up
  // its tasks, because the application task finds a handler through btui_app_ui.mmi. Only the five
  // OBEX routes are filled; the rest stay empty after the clearing. The enables are recorded here
  // as well, so no test starts a real profile application through them.
  void BeforeStart() override {
    btui_app_ui = {};
    btui_app_ui.mmi[BTUI_MMI_ROUTE_OPC] = btui_bta_opc_evt_hdlr;
    btui_app_ui.mmi[BTUI_MMI_ROUTE_OPS] = btui_bta_ops_evt_hdlr;
    btui_app_ui.mmi[BTUI_MMI_ROUTE_FTS] = btui_bta_fts_evt_hdlr;
    btui_app_ui.mmi[BTUI_MMI_ROUTE_FTC] = btui_bta_ftc_evt_hdlr;
    btui_app_ui.mmi[BTUI_MMI_ROUTE_PBC] = btui_bta_pbc_evt_hdlr;
    btu_seams.app_create_tasks = btui_app_create_tasks;
    RecordEnables();
  }
  // The base class goes first, so the routes and the recorded enables are still in place while it
  // shuts down. Clearing them earlier could leave a message in progress with an empty route.
  void TearDown() override {
    BtaFixture::TearDown();
    btui_app_ui = {};
    btui_obex_ui_enables_reset();
  }

  // An MMI message with `bytes` from byte 8 on, posted as the application's callback posts it.
  void Post(UINT16 event, std::vector<UINT8> bytes = {}, bool settle = true) {
    OnApp([&] {
      auto* p_msg = static_cast<UINT8*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
      // Zeroing the buffer gives every byte not covered by the payload a defined value. It also
      // ends the names built by Received, which carry no terminator: the payload has to be shorter
      // than BTUI_MMI_MSG_SIZE - 8 for that last zero to remain.
      std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
      reinterpret_cast<BT_HDR*>(p_msg)->event = event;
      if (!bytes.empty()) std::memcpy(p_msg + 8, bytes.data(), bytes.size());
      // Sending hands the buffer over to the receiving task, so it is neither freed nor touched
      // here afterwards.
      GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
    });
    // With settle false the call returns without letting the message be worked off. A caller can
    // then queue a second message behind the first, as the card pull test does.
    if (settle) Settle();
  }
  // Builds the payload of a transfer result: the status at byte 0, the rate at 4 and the byte
  // count at 8, both in host byte order. Since Post copies it to byte 8, they land at bytes 8, 12
  // and 16 of the message. Bytes 1 to 3 stay zero as padding.
  static std::vector<UINT8> Transfer(UINT8 status, UINT32 rate, UINT32 bytes = 0) {
    std::vector<UINT8> v(12, 0);
    v[0] = status;
    std::memcpy(&v[4], &rate, 4);
    std::memcpy(&v[8], &bytes, 4);
    return v;
  }
  // Builds the payload of a received object: one format byte, directly followed by the characters
  // of the name. No terminator is added; the zeroed buffer in Post supplies it.
  static std::vector<UINT8> Received(UINT8 format, const std::string& name) {
    std::vector<UINT8> v(1, format);
    v.insert(v.end(), name.begin(), name.end());
    return v;
  }

  RecordingPlatform platform_;
};

TEST_F(ObexUiEventTest, ObjectPushEventsShowTheirTexts) {
  Settle();
  RecordingPlatform::Take();
  struct Row {
    UINT16 event;
    std::vector<UINT8> bytes;
    std::string want;
  };
  // Status 3 has a text of its own, while 2 and 255 both end in the general "[Failed]". The format
  // byte picks one of seven names, 0 to 6, so 6 is the last that is looked up and 7, 200 and 255
  // give "Other" just as 0 does. Of the 100 characters in the long name 63 are shown, and the type
  // still follows them.
  const Row rows[] = {
      {BTUI_MMI_OPC_CLOSE, {0}, "text  Object Transfer operation SUCCEEDED "},
      {BTUI_MMI_OPC_CLOSE, {1}, "text  Object Transferred FAILED "},
      {BTUI_MMI_OPC_OBJECT_SENT, {0}, "text Object Sent"},
      {BTUI_MMI_OPC_OBJECT_SENT, {3}, "text Object Not Sent [No Permission]"},
      {BTUI_MMI_OPC_OBJECT_SENT, {2}, "text Object Not Sent [Failed]"},
      {BTUI_MMI_OPC_OBJECT_SENT, {255}, "text Object Not Sent [Failed]"},
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(1, "card.vcf"), "text Received Object card.vcf, type vCard 2.1"},
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(6, "m.vmg"), "text Received Object m.vmg, type vMessage"},
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(0, "a"), "text Received Object a, type Other"},
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(255, "a"), "text Received Object a, type Other"},
      // Past the seven names: not read beyond the table.
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(7, "a"), "text Received Object a, type Other"},
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(200, "a"), "text Received Object a, type Other"},
      // A peer's name is shown escaped and cut to the display text.
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(3, "a\nb"), "text Received Object a\\nb, type vCal 1.0"},
      {BTUI_MMI_OPS_OBJECT_RCVD, Received(3, std::string(100, 'x')),
       "text Received Object " + std::string(63, 'x') + ", type vCal 1.0"},
      {BTUI_MMI_OPS_CLOSE, {}, "text OPS Connection Closed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    Post(row.event, row.bytes);
    // Take empties the log, so comparing with a list of one entry proves that the event showed
    // this text once and nothing besides.
    EXPECT_EQ(RecordingPlatform::Take(), V{row.want});
  }
}

TEST_F(ObexUiEventTest, AfterACardPullTheTaskWaitsOneSecondBeforeItsNextMessage) {
  Settle();
  RecordingPlatform::Take();
  // Both messages are posted before anything settles. The second is therefore already waiting in
  // the mailbox while the handler of the first one holds up the task.
  Post(BTUI_MMI_OPC_CARD_PULLED, {0}, false);
  Post(BTUI_MMI_OPC_OBJECT_SENT, {0}, false);
  Settle();
  EXPECT_EQ(RecordingPlatform::Take(), V{"text  vCard Received "});
  // Measures the wait from both sides: after 997 ms the second message must still be waiting, and
  // 3 ms more, 1000 in all, must let it through. A shorter wait would show "Object Sent" too
  // early, a clearly longer one would leave the last list empty.
  AdvanceMs(997);
  EXPECT_EQ(RecordingPlatform::Take(), V{});
  AdvanceMs(3);
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Object Sent"});
  Post(BTUI_MMI_OPC_CARD_PULLED, {4});
  EXPECT_EQ(RecordingPlatform::Take(), V{"text  vCard Received Failed"});
  // Lets a wait after this second, failed pull run out as well, so the task is not still held up
  // when the teardown begins.
  AdvanceMs(1000);
}

TEST_F(ObexUiEventTest, FileServerEventsShowTheirTextsAndEachTransferItsOwnBytes) {
  Settle();
  RecordingPlatform::Take();
  struct Row {
    UINT16 event;
    std::vector<UINT8> bytes;
    std::string want;
  };
  // Totals below 1000 are shown in full and from 1000 on in thousands, rounded down: 25999 gives
  // 25k. Three successes in a row check that each total is its own: were they added up, the third
  // would be 999 + 1000 + 25999 = 27998 and show 27k. A failed transfer shows neither its 500
  // bytes nor a rate, and status 6 has no separate text on the server side.
  const Row rows[] = {
      {BTUI_MMI_FTS_OPEN, {}, "text File Transfer: Connection Opened"},
      {BTUI_MMI_FTS_PUT_CMPL, Transfer(0, 7, 999), "text Transfer Complete: 999 total (7kBps)"},
      {BTUI_MMI_FTS_GET_CMPL, Transfer(0, 12, 1000), "text Transfer Complete: 1k total (12kBps)"},
      {BTUI_MMI_FTS_GET_CMPL, Transfer(0, 1, 25999), "text Transfer Complete: 25k total (1kBps)"},
      {BTUI_MMI_FTS_PUT_CMPL, Transfer(1, 0, 500), "text Transfer Failed"},
      {BTUI_MMI_FTS_GET_CMPL, Transfer(6, 0, 500), "text Transfer Failed"},
      {BTUI_MMI_FTS_CLOSE, {}, "text File Transfer: Connection Closed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    Post(row.event, row.bytes);
    EXPECT_EQ(RecordingPlatform::Take(), V{row.want});
  }
}


TEST_F(ObexUiEventTest, FileClientEventsShowTheirTextsOnlyFromTheSecondEnable) {
  Settle();
  // The state is cleared on the application side after everything has settled, so the first ENABLE
  // row really is the first one this UI sees, whatever an earlier case in the same process left
  // behind.
  OnApp([] { btui_ftc_ui = {}; });
  RecordingPlatform::Take();
  struct Row {
    UINT16 event;
    std::vector<UINT8> bytes;
    V want;
  };
  // The rows run in order on one UI state: the first ENABLE is silent and makes the second one
  // show its text. Put and get share most status texts, but status 3 reads differently for a get,
  // and status 6 is an abort here while the file server shows a plain failure. A move that
  // succeeded shows nothing.
  const Row rows[] = {
      {BTUI_MMI_FTC_ENABLE, {}, {}},
      {BTUI_MMI_FTC_ENABLE, {}, {"text FT Client Enabled"}},
      {BTUI_MMI_FTC_PUT, Transfer(0, 5, 999), {"text Transfer Complete: 999 total (5kBps)"}},
      {BTUI_MMI_FTC_GET, Transfer(0, 9, 1000), {"text Transfer Complete: 1k total (9kBps)"}},
      {BTUI_MMI_FTC_PUT, Transfer(3, 0, 0), {"text Transfer Failed, File Not Found"}},
      {BTUI_MMI_FTC_GET, Transfer(3, 0, 0), {"text Transfer Failed, File Not Found,   File Name Too Big"}},
      {BTUI_MMI_FTC_GET, Transfer(2, 0, 0), {"text Transfer Failed No permission "}},
      {BTUI_MMI_FTC_PUT, Transfer(4, 0, 0), {"text Transfer Failed, Full or Too Big"}},
      {BTUI_MMI_FTC_PUT, Transfer(6, 0, 0), {"text Transfer Aborted"}},
      {BTUI_MMI_FTC_GET, Transfer(1, 0, 0), {"text Transfer Failed"}},
      {BTUI_MMI_FTC_COPY, {1}, {"text FTC COPY Failed 1500"}},
      {BTUI_MMI_FTC_PERMISSION, {1}, {"text FTC PERMISSION Failed 1500"}},
      {BTUI_MMI_FTC_MOVE, {0}, {}},
      {BTUI_MMI_FTC_CHDIR, {1}, {"text dir change failed"}},
      {BTUI_MMI_FTC_CLOSE, {}, {"text Connection Closed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    Post(row.event, row.bytes);
    EXPECT_EQ(RecordingPlatform::Take(), row.want);
  }
}

// A client's close while its main menu is shown clears the pending security dialog; with the
// menu not shown the dialog stays pending.
TEST_F(ObexUiEventTest, AClientCloseWithItsMainMenuShownClearsThePendingSecurityDialog) {
  Settle();
  struct Row {
    const char* ui;
    void (*main)();
    UINT16 close;
  };
  const Row rows[] = {{"ftc", btui_menu_ftc_main, BTUI_MMI_FTC_CLOSE}, {"pbc", btui_menu_pbc_main, BTUI_MMI_PBC_CLOSE}};
  for (const Row& row : rows) {
    // The case without the menu runs first, and each pass starts from cleared state, so the result
    // depends only on whether the main menu was opened in this pass.
    for (bool shown : {false, true}) {
      SCOPED_TRACE(std::string(row.ui) + (shown ? " shown" : " not shown"));
      OnApp([&] {
        btui_ftc_ui = {};
        btui_pbc_ui = {};
        // Empties the display tables. Without it the menu opened in the previous pass could still
        // count as shown in the next profile's "not shown" pass.
        btui_menu_init();
        if (shown) row.main();
        // Set after the menu was opened, so that only the close event posted below can be what
        // clears it.
        btui_cb.dialog_busy = TRUE;
      });
      Post(row.close);
      EXPECT_EQ(btui_cb.dialog_busy, shown ? FALSE : TRUE);
    }
  }
  RecordingPlatform::Take();
}

// A parsed listing of one folder and two files (one name with a control character, one longer
// than a row) in a connected client's block.
class FileClientListingTest : public ObexUiEventTest {
 protected:
  // Fills the client's control block by hand in place of a real connection and listing, then posts
  // the open event so that the UI takes up the connection. The version is the caller's choice
  // because the file options depend on it. The texts of the open are dropped at the end, so a test
  // starts with an empty log.
  void Connect(UINT16 version) {
    OnApp([version] {
      btui_ftc_ui = {};
      btui_ftc_ui.selected = -1;
      tBTAPP_FTC_CB& cb = btapp_ftc_cb;
      cb.is_open = 91;
      cb.version = version;
      cb.service = 8;
      cb.pending_op = 0;
      cb.p_workdir = nullptr;
      const char* const names[] = {"docs", "a\tb.txt", "a-very-long-file-name.txt"};
      for (int i = 0; i < 3; ++i) {
        tXML_FOLDER_ENTRY& e = cb.entries.folder[i];
        e = {};
        // The entry points straight at a string literal, which lives as long as the program and so
        // outlasts this function. The cast only satisfies the field's type: such a name must not
        // be written to or freed. Its length goes in separately, without the terminator.
        e.p_name = reinterpret_cast<UINT8*>(const_cast<char*>(names[i]));
        e.name_len = static_cast<UINT16>(std::strlen(names[i]));
        e.kind = i == 0 ? XML_FOLDER_KIND_FOLDER : XML_FOLDER_KIND_FILE;
      }
      cb.entry_count = 3;
      cb.empty_folder = FALSE;
    });
    std::vector<UINT8> open(8, 0);
    // Byte 7 of the payload, byte 15 of the message, carries the service; it matches the service
    // put into the control block above.
    open[7] = 8;  // file transfer
    Post(BTUI_MMI_FTC_OPEN, open);
    RecordingPlatform::Take();
  }
  // The connection exists only in the control block, so it is taken out before the base class
  // shuts down. Neither that shutdown nor a later case then finds an open client with entries that
  // were never received.
  void TearDown() override {
    btapp_ftc_cb.is_open = 0;
    btapp_ftc_cb.entry_count = 0;
    btapp_ftc_cb.service = 0;
    ObexUiEventTest::TearDown();
  }
  // A listing message: status, final, parsed.
  static std::vector<UINT8> Listing(UINT8 status, UINT8 final, UINT8 parsed) { return {status, final, parsed}; }
};

// The listing from Connect as it has to appear: two fixed rows first, the folder in angle
// brackets, the tab escaped as two characters, and the last name cut to 16 characters
// ("a-very-long-file").
const char* const kPeerDir = "menu Peer Dir [Put File->] [New Folder->] [<docs>] [a\\tb.txt] [a-very-long-file]";

TEST_F(FileClientListingTest, OnlyAFinalParsedListingWithoutAPendingFolderRemovalShowsThePeerFolder) {
  Settle();
  Connect(0x0101);
  struct Row {
    std::vector<UINT8> listing;
    UINT8 pending;
    V want;
  };
  // A successful listing needs both the final and the parsed byte set; either one missing shows
  // nothing. A pending folder removal silences a listing altogether, even a failed one. The rows
  // build on each other: the last finds the menu shown by the row before it, so that one is closed
  // first, and the pending folder creation adds its text after the new menu.
  const Row rows[] = {
      {Listing(0, 0, 1), 0, {}},
      {Listing(0, 1, 0), 0, {}},
      {Listing(0, 1, 1), BTAPP_FTC_PENDING_REMOVE_DIR, {}},
      {Listing(1, 1, 1), BTAPP_FTC_PENDING_REMOVE_DIR, {}},
      {Listing(1, 1, 1), 0, {"text Directory listing failed"}},
      {Listing(0, 1, 1), 0, {kPeerDir}},
      // Later listings replace the shown one.
      {Listing(0, 1, 1), BTAPP_FTC_PENDING_MKDIR, {"close 0", kPeerDir, "text Directory Created (or existed)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.want));
    // Set anew for each row, so no row depends on what handling the previous listing left in the
    // field.
    OnApp([&] { btapp_ftc_cb.pending_op = row.pending; });
    Post(BTUI_MMI_FTC_LIST, row.listing);
    EXPECT_EQ(RecordingPlatform::Take(), row.want);
  }
}

TEST_F(FileClientListingTest, FileOptionsHaveTwoRowsForVersion0101AndFiveFrom0102) {
  for (UINT16 version : {0x0101, 0x0102}) {
    SCOPED_TRACE(version);
    Connect(version);
    Post(BTUI_MMI_FTC_LIST, Listing(0, 1, 1));
    RecordingPlatform::Take();
    // The second entry row (after the two fixed rows and the folder) is the first file.
    OnApp([] {
      // Static because the platform keeps only the pointer, which is still set after this lambda
      // has returned.
      static tBTUI_MENU_ITEM item;
      // The value 1 is the index in the listing, where "docs" is 0 and "a\tb.txt" is 1. The last
      // member is the row's position counted from 1: Put File, New Folder, docs, then this file as
      // the 4th.
      item = {"", 1, 4};
      RecordingPlatform::current_item = &item;
      btui_menu_dispatch_key(btui_ftc_ui.peer_menu, BTUI_KEY_SELECT);
    });
    const V want = {version == 0x0101 ? "menu FILE OPTION [Get File] [Delete File]"
                                      : "menu FILE OPTION [Get File] [Delete File] [Copy File] [Move File] [Set Permission]"};
    EXPECT_EQ(RecordingPlatform::Take(), want);
  }
}

// "Put File->" lists the local folder (of a temporary program folder) as "Send File": "No Files"
// while it is empty; Back closes the list and the peer folder menu under it; a chosen file (names
// cut to 16 characters) is sent.
TEST_F(FileClientListingTest, PutFileListsTheLocalFolderAndSendsTheChosenFile) {
  testsupport::TempFolder program("ftc-ui-local");
  // The local folder is looked up below this root, so it has to be set before "Put File->" is
  // chosen. snprintf cuts an overlong path to the field and still terminates it.
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", program.path().c_str());
  Settle();
  Connect(0x0102);
  // Chooses a row by the value it carries; the position is fixed at 1 for all calls. The fixed row
  // "Put File->" carries 0x10000, apart from the small listing indexes used for files and folders.
  auto choose = [this](UINT32 handle, uintptr_t value) {
    OnApp([=] {
      static tBTUI_MENU_ITEM item;
      item = {"", value, 1};
      RecordingPlatform::current_item = &item;
      btui_menu_dispatch_key(handle, BTUI_KEY_SELECT);
    });
  };
  // The menu pushed last is the one on top, at index menu_count - 1. This needs at least one menu
  // in the table.
  auto top = [] { return btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle; };
  OnApp([] { btui_dm_display_install(); });
  Post(BTUI_MMI_FTC_LIST, Listing(0, 1, 1));
  RecordingPlatform::Take();
  // Kept now because the Back key below closes this menu too, and the expected log has to name its
  // handle.
  const UINT32 peer = btui_ftc_ui.peer_menu;
  // No test_files/ftc folder exists below the program folder yet, so this also covers a missing
  // folder: it is shown as an empty one, with a count of 0.
  choose(peer, 0x10000);  // Put File->
  EXPECT_EQ(RecordingPlatform::Take(), V{"menu Send File [No Files]"});
  EXPECT_EQ(btui_ftc_ui.local_count, 0);
  const UINT32 list = top();
  OnApp([&] { btui_menu_dispatch_key(list, BTUI_KEY_SOFT1); });
  EXPECT_EQ(RecordingPlatform::Take(), (V{"close " + std::to_string(list), "close " + std::to_string(peer)}));

  const std::filesystem::path ftc = std::filesystem::path(program.path()) / "test_files" / "ftc";
  std::filesystem::create_directories(ftc);
  std::ofstream(ftc / "notes-of-the-meeting.txt") << "x";
  // Back closed the peer folder menu together with the list, so a new listing message is needed to
  // bring it up again, under a handle that is read afresh below.
  Post(BTUI_MMI_FTC_LIST, Listing(0, 1, 1));
  RecordingPlatform::Take();
  choose(btui_ftc_ui.peer_menu, 0x10000);
  EXPECT_EQ(RecordingPlatform::Take(), V{"menu Send File [notes-of-the-mee]"});
  // The file is chosen by its index 0 in the local list. The label, cut to "notes-of-the-mee", is
  // not a file name that exists in the folder.
  choose(top(), 0);
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Sending File on BT... 1500"});
  EXPECT_EQ(btui_cb.state, 0x40Du);
  // The configuration outlives the case while the temporary folder does not, so the path is
  // emptied again.
  btui_cfg.root_path[0] = '\0';
}

TEST(FileClientPermissionTest, DigitsAboveSevenCountAsZeroAndTheUserDigitMustBeSet) {
  struct Row {
    const char* text;
    bool ok;
    std::vector<int> perm;
  };
  // A digit that is missing or above seven becomes 0, and the result is true only when the first
  // one is not 0. "79" gives 7, then 0 for the 9 and 0 for the missing digit, which is accepted;
  // "075" is refused though its other digits are valid. A fourth digit, as in "7777", is ignored.
  const Row rows[] = {
      {"750", true, {7, 5, 0}}, {"075", false, {0, 7, 5}}, {"8", false, {0, 0, 0}},
      {"79", true, {7, 0, 0}},  {"", false, {0, 0, 0}},    {"7777", true, {7, 7, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Starts from 9, a value no parsed digit can have, so a position the parser leaves unwritten
    // would show up, also where it returns false.
    UINT8 perm[3] = {9, 9, 9};
    EXPECT_EQ(btui_ftc_parse_permission(row.text, perm) != FALSE, row.ok);
    EXPECT_EQ((std::vector<int>{perm[0], perm[1], perm[2]}), row.perm);
  }
}

TEST_F(ObexUiEventTest, PhoneBookClientEventsShowTheirTextsOnlyFromTheSecondEnable) {
  Settle();
  OnApp([] { btui_pbc_ui = {}; });
  RecordingPlatform::Take();
  struct Row {
    UINT16 max_count;
    UINT16 event;
    std::vector<UINT8> bytes;
    V want;
  };
  // The total switches to thousands only at 1024 here, so 1023 is still written out, whereas the
  // file transfer texts switch at 1000. With a maximum list count of 0 the same number is shown a
  // second time as the number of entries. As with file transfer, the first ENABLE is silent and
  // the second speaks, so the row order matters.
  const Row rows[] = {
      {50, BTUI_MMI_PBC_ENABLE, {}, {}},
      {50, BTUI_MMI_PBC_ENABLE, {}, {"text PBC Client Enabled"}},
      {50, BTUI_MMI_PBC_GET, Transfer(0, 0, 1023), {"text Transfer Complete: status 0, (1023 total)"}},
      {50, BTUI_MMI_PBC_GET, Transfer(0, 0, 1024), {"text Transfer Complete: status 0, (1k total)"}},
      {0, BTUI_MMI_PBC_GET, Transfer(0, 0, 12),
       {"text Transfer Complete: status 0, (12 total)     Number of entries: 12"}},
      {50, BTUI_MMI_PBC_GET, Transfer(7, 0, 0), {"text Transfer Failed, Precondition Failed"}},
      {50, BTUI_MMI_PBC_GET, Transfer(3, 0, 0), {"text Transfer Failed, File Not Found,   File Name Too Big"}},
      {50, BTUI_MMI_PBC_GET, Transfer(1, 0, 0), {"text Transfer Failed"}},
      {50, BTUI_MMI_PBC_CHDIR, {1}, {"text PBC Change DIR Failed. 1500"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.want));
    // Set before the event is posted, since the same GET result reads differently depending on
    // this setting.
    OnApp([&] { btui_cfg.pbc_max_list_count = row.max_count; });
    Post(row.event, row.bytes);
    EXPECT_EQ(RecordingPlatform::Take(), row.want);
  }
  // Puts back the value the other rows use; the configuration is shared with the cases that
  // follow.
  btui_cfg.pbc_max_list_count = 50;
}

// The phone book folder tree: the main menu's rows per folder and where a row leads, with the
// folder change completed as the application reports it.
class PhoneBookMenuTest : public ::testing::Test {
 protected:
  // Starts at the root of the folder tree with calls that only write to the log. The recorded
  // chdir changes no folder itself: the UI waits for the result event, which Choose delivers. A
  // null folder is logged as "(root)" for a folder change and as "(here)" for a listing.
  void SetUp() override {
    btui_pbc_ui = {};
    btapp_pbc_state.service = 20;
    btui_pbc_calls.chdir = [](const char* p_folder, BOOLEAN up) {
      RecordingPlatform::Log(std::string("chdir ") + (p_folder != nullptr ? p_folder : "(root)") + (up ? " up" : ""));
    };
    btui_pbc_calls.list_vcards = [](const char* p_folder, const char*, UINT16 max, UINT16, UINT8) {
      RecordingPlatform::Log(std::string("list ") + (p_folder != nullptr ? p_folder : "(here)") + " " +
                             std::to_string(max));
    };
  }
  // The service, the calls and the state are globals that later cases would otherwise inherit,
  // among them calls that log to this fixture's platform.
  void TearDown() override {
    btapp_pbc_state.service = 0;
    btui_pbc_calls_reset();
    btui_pbc_ui = {};
    btui_cb.state = 0;
  }
  // The row chosen ("Set PhoneBook" when it offers a phone book's options), then a successful
  // folder change when one was asked for.
  V Choose(UINT32 row) {
    // First step: the row either asks for a folder change at once or, for a phone book, opens the
    // option menu. The log lines of all steps are joined in the order they occurred, so a test
    // sees the whole path of one choice in a single list.
    btui_pbc_move(row);
    V got = RecordingPlatform::Take();
    if (!got.empty() && got[0].rfind("menu PB OPTION", 0) == 0) {
      static tBTUI_MENU_ITEM item;
      // The first row of the option menu, "Set PhoneBook". Choosing it is what asks for the change
      // into the phone book's folder.
      item = {"", 0, 1};
      RecordingPlatform::current_item = &item;
      btui_menu_dispatch_key(btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle, BTUI_KEY_SELECT);
      for (std::string& s : RecordingPlatform::Take()) got.push_back(s);
    }
    // Looks at the last line because the request follows the option menu when there was one.
    // Without a request no result is delivered, and the UI stays in its folder.
    if (!got.empty() && got.back().rfind("chdir", 0) == 0) {
      // An array of BT_HDR rather than bytes, so the memory is aligned for the header. Apart from
      // the event it is all zero, and a status of 0 reports the change as successful.
      BT_HDR msg[BTUI_MMI_MSG_SIZE / sizeof(BT_HDR)] = {};
      msg[0].event = BTUI_MMI_PBC_CHDIR;
      btui_bta_pbc_evt_hdlr(msg);
      for (std::string& s : RecordingPlatform::Take()) got.push_back(s);
    }
    return got;
  }
  RecordingPlatform platform_;
};

// The three rows present in every folder. Folder rows therefore begin at row 4, which is the base
// for the row numbers in the test below.
const std::string kMain = "menu Phone Book Access Client [Open connection] [Close connection] [Pull PhoneBook]";

TEST_F(PhoneBookMenuTest, FolderRowsLeadThroughTheTreeAndBack) {
  btui_menu_pbc_main();
  EXPECT_EQ(RecordingPlatform::Take(), V{kMain + " [<telecom>] [<SIM1>]"});
  struct Row {
    UINT32 row;
    V want;
  };
  // Each row starts in the folder the previous one reached. At the root row 4 is telecom and row 5
  // SIM1; deeper down row 4 is ".." and the folders follow from row 5. So the third step, row 9 in
  // SIM1/telecom, counts "..", pb, ich, och, mch, cch. Inside a phone book row 5 returns straight
  // to the root, while ".." climbs one folder at a time, as the last two steps show.
  const Row rows[] = {
      {5, {"chdir SIM1", kMain + " [<..>] [<telecom>]"}},
      {5, {"chdir telecom", kMain + " [<..>] [<pb>] [<ich>] [<och>] [<mch>] [<cch>]"}},
      // SIM1/telecom: row + 8 is the phone book (row 9 "<cch>" is code 17, with the reset rows).
      {9,
       {"menu PB OPTION [Set PhoneBook] [Get Listing] [Get Listing(Size)] [Reset NMC PB] [Reset NMC PB SZ] "
        "[Reset NMC PBL] [Reset NMC PBL SZ]",
        "chdir cch", kMain + " [<..>] [<Root folder>] [Log vCard-list]"}},
      {5, {"chdir (root)", kMain + " [<telecom>] [<SIM1>]"}},
      {4, {"chdir telecom", kMain + " [<..>] [<pb>] [<ich>] [<och>] [<mch>] [<cch>] [<spd>] [<fav>]"}},
      // telecom: row + 1 ("<ich>" at row 6 is code 7, without the reset rows).
      {6, {"menu PB OPTION [Set PhoneBook] [Get Listing] [Get Listing(Size)]", "chdir ich",
           kMain + " [<..>] [<Root folder>] [Log vCard-list]"}},
      {4, {"chdir .. up", kMain + " [<..>] [<pb>] [<ich>] [<och>] [<mch>] [<cch>] [<spd>] [<fav>]"}},
      {4, {"chdir .. up", kMain + " [<telecom>] [<SIM1>]"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.want));
    const V got = Choose(row.row);
    EXPECT_EQ(got, row.want);
  }
}

// "Object Push" before and after the client reported enabled, and a saved phone's device menu
// with and without single operations.
TEST(ObjectPushMenuTest, TheDeviceMenuOffersCloseOnlyWithoutSingleOperations) {
  RecordingPlatform platform;
  btui_dm_display_install();
  btui_device_db = {};
  tBTUI_REM_DEVICE& d = btui_device_db.device[0];
  d.in_use = TRUE;
  d.bd_addr[5] = 1;
  // The device has to carry the object push service to be listed under "View Devices"; the device
  // list test below finds its push device by the same mask.
  d.services = 0x80;
  std::strcpy(d.name, "Phone");
  auto select_shown = [](UINT32 id) {
    // The shared row array holds the menu built last, so a row number counted from 1 is index id -
    // 1. The key goes to the menu on top, and both belong together only as long as that menu is
    // the one shown last.
    RecordingPlatform::current_item = &btui_menu_items[id - 1];
    btui_menu_dispatch_key(btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle, BTUI_KEY_SELECT);
  };
  btui_menu_init();
  btui_menu_opc_main();
  // Holds only while no case in this process has reported the client enabled, since that state is
  // not taken back. This is why this test has to come before the others that enable it.
  EXPECT_EQ(RecordingPlatform::Take(), V{"menu OPC Disabled!!! []"});
  tBTA_OPC enabled = {};
  btapp_opc_cback(BTA_OPC_ENABLE_EVT, &enabled);
  for (UINT8 single_op : {0, 1}) {
    SCOPED_TRACE(single_op);
    btui_cfg.opc_single_op = single_op;
    // Empties the tables so that the second pass opens its menus from the start again, not on top
    // of the first pass's three.
    btui_menu_init();
    btui_menu_opc_main();
    select_shown(1);  // View Devices
    select_shown(1);  // Phone
    const std::string rows = single_op ? "[View Objects] [Pull Card] [Exch Card] [GKI buffers]"
                                       : "[View Objects] [Pull Card] [Exch Card] [Close] [GKI buffers]";
    EXPECT_EQ(RecordingPlatform::Take(),
              (V{"menu Object Push [View Devices]", "menu SAVED DEVICES [Phone]", "menu Phone " + rows}));
  }
  btui_cfg.opc_single_op = 1;
  btui_device_db = {};
  // The selection pointed into the device database cleared just above, so it is dropped as well.
  btui_cb.p_selected_rem_device = nullptr;
}

// The client stays enabled for the rest of the process (cases share one under Wine): these cases
// come after ObjectPushMenuTest, which begins with the client disabled.
class ObjectPushObjectsTest : public ObexUiEventTest {};

// "View Objects" on a saved phone's menu: the client folder's objects (a temporary program folder),
// the chosen one pushed with "Sending Object"; once no device is selected any more the push fails
// with " OPC Not Enabled or No Resources " and the folder is listed again; Back closes the list.
TEST_F(ObjectPushObjectsTest, ViewObjectsListsTheClientFolderAndPushesTheChosenObject) {
  testsupport::TempFolder program("opc-ui-objects");
  const std::filesystem::path opc = std::filesystem::path(program.path()) / "test_files" / "opc";
  std::filesystem::create_directories(opc);
  for (const char* p_name : {"card.vcf", "note.vnt"}) std::ofstream(opc / p_name) << "x";
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", program.path().c_str());
  btui_device_db = {};
  tBTUI_REM_DEVICE& d = btui_device_db.device[0];
  d.in_use = TRUE;
  d.services = 0x80;
  std::strcpy(d.name, "Phone");
  auto select_shown = [](UINT32 id) {
    RecordingPlatform::current_item = &btui_menu_items[id - 1];
    btui_menu_dispatch_key(btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle, BTUI_KEY_SELECT);
  };
  UINT32 list = 0;
  // The menus are opened and chosen from in one call on the application side, so no other message
  // can be handled between two choices. The log is emptied after the device menu, which leaves
  // only the object list for the check.
  OnApp([&] {
    btui_dm_display_install();
    // Reported again here, so the case also works when it is run alone and no earlier one enabled
    // the client.
    tBTA_OPC enabled = {};
    btapp_opc_cback(BTA_OPC_ENABLE_EVT, &enabled);
    btui_menu_init();
    btui_menu_opc_main();
    select_shown(1);  // View Devices
    select_shown(1);  // Phone
    RecordingPlatform::Take();
    select_shown(1);  // View Objects
    list = btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle;
  });
  // The folder's order.
  const std::string first = btapp_opc_listed_file(0);
  const std::string second = btapp_opc_listed_file(1);
  // The order in which a folder yields its files is not fixed. Joining the two names in sorted
  // order checks that both are present, and the expected menu then uses the order actually found.
  EXPECT_EQ(first < second ? first + second : second + first, "card.vcfnote.vnt");
  const V listed = {"menu Send File [" + first + "] [" + second + "]"};
  EXPECT_EQ(RecordingPlatform::Take(), listed);
  EXPECT_EQ(btui_cb.state, 0x605u);
  // The list's rows hold the entries' indexes; the last one is chosen.
  auto choose = [&](uintptr_t index) {
    static tBTUI_MENU_ITEM row;
    // The value is the entry's index and the last member its row counted from 1. The row is static
    // because the platform keeps the pointer.
    row = {"", index, static_cast<UINT32>(index + 1)};
    RecordingPlatform::current_item = &row;
    btui_menu_dispatch_key(list, BTUI_KEY_SELECT);
  };
  OnApp([&] { choose(1); });
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Sending Object"});
  OnApp([&] {
    // Without a selected device the push has no target. That forces the failure path while the
    // client itself remains enabled.
    btui_cb.p_selected_rem_device = nullptr;
    choose(0);
  });
  V again = {"text  OPC Not Enabled or No Resources ", "close " + std::to_string(list)};
  again.insert(again.end(), listed.begin(), listed.end());
  EXPECT_EQ(RecordingPlatform::Take(), again);
  OnApp([&] {
    // The failed push closed the old list and opened a new one, so the handle has to be read again
    // before Back is sent to it.
    list = btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle;
    btui_menu_dispatch_key(list, BTUI_KEY_SOFT1);
  });
  EXPECT_EQ(RecordingPlatform::Take(), V{"close " + std::to_string(list)});
  btui_device_db = {};
  btui_cfg.root_path[0] = '\0';
}

// The saved and found device lists, built the same way for every profile UI: a saved device's
// menu (its short name, escaped, as title), the profile's search from the list, the search's result
// list with the found device's menu (whose "Save" stores the device), and SOFT1 on the result
// list back to the saved list.
TEST(ProfileDeviceListsTest, EachProfileLeadsFromItsSavedListAndItsSearchToItsDeviceMenus) {
  RecordingPlatform platform;
  btui_dm_display_install();
  // Static so that the search replacement below can use it without a capture: a lambda with
  // captures would not convert to the plain function pointer of the call table.
  static std::string searched;
  // Takes the place of the real search: it notes the services and the six filter bytes, then puts
  // one device straight into the result database. It does not call the callback it is given, so
  // nothing reports the end of the search until the test delivers that event itself.
  btapp_disc_calls.search = [](const tBTM_INQ_PARMS* p, UINT32 services, tBTA_DM_SEARCH_CBACK*) {
    char text[64];
    std::snprintf(text, sizeof text, "services 0x%x cod %02x%02x%02x/%02x%02x%02x", services, p->filter_cond[0],
                  p->filter_cond[1], p->filter_cond[2], p->filter_cond[3], p->filter_cond[4], p->filter_cond[5]);
    searched = text;
    // One device answers.
    btui_inq_db.count = 1;
    tBTUI_REM_DEVICE& found = btui_inq_db.device[0];
    found.in_use = TRUE;
    // The device answers with exactly the services searched for, so it belongs in the result list
    // of whichever profile started the search.
    found.services = services;
    std::strcpy(found.name, "Found");
    std::strcpy(found.short_name, "Fd");
  };
  // Needed for the push row, whose main menu offers no devices until the client has been reported
  // enabled.
  tBTA_OPC enabled = {};
  btapp_opc_cback(BTA_OPC_ENABLE_EVT, &enabled);
  btui_cfg.opc_single_op = 1;
  auto top = [] { return btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle; };
  auto select_shown = [&](UINT32 id) {
    RecordingPlatform::current_item = &btui_menu_items[id - 1];
    btui_menu_dispatch_key(top(), BTUI_KEY_SELECT);
  };
  struct Row {
    const char* ui;
    void (*main)();
    int menus_before_list;  // menus chosen through before SAVED DEVICES
    UINT32 services;
    const char* search;
    const char* saved_rows;
    const char* found_rows;
    int save_row;  // the found device's "Save" row (from 1), 0 without one here
  };
  const Row rows[] = {
      {"ftc", btui_menu_ftc_main, 2, 0x100, "services 0x100 cod 100000/100000", "[Connect] [Delete ]",
       "[Connect] [Save]", 2},
      {"pbc", btui_menu_pbc_main, 2, 0x100000, "services 0x100000 cod 100000/100000", "[Connect] [Delete ]",
       "[Connect] [Save]", 2},
      {"opc", btui_menu_opc_main, 1, 0x80, "services 0x80 cod 100000/100000",
       "[View Objects] [Pull Card] [Exch Card] [GKI buffers]", "[View Objects] [Save Device ] [Pull Card] [Exch Card]",
       0},
      // The message client's main menu keeps its own rows: its "Find MA Servers" is chosen here.
      {"mce",
       [] {
         // No message client runs here, so its enabled flag is set by hand before the main menu is
         // opened. This function also chooses "Find MA Servers" itself, which leaves one menu to
         // pass before the saved list, as the next column says.
         btapp_mce_cb.enabled = TRUE;
         btui_menu_mce_main();
         static const tBTUI_MENU_ITEM find = {"Find MA Servers", 1, 1};
         RecordingPlatform::current_item = &find;
         btui_menu_dispatch_key(btui_mce_cb.main_menu, BTUI_KEY_SELECT);
       },
       1, 0x800000, "services 0x800000 cod 100000/100000", "[Start SDP Search] [Delete ]", "[Connect] [Save]", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ui);
    btui_menu_init();
    // A found device stored by the previous row would otherwise appear in this row's saved list.
    btui_device_db = {};
    btui_inq_db = {};
    // The second slot on purpose: slot 0 stays free for "Save", which matches the order expected
    // at the end, [Fd] before the phone.
    tBTUI_REM_DEVICE& saved = btui_device_db.device[1];
    saved.in_use = TRUE;
    saved.services = row.services;
    std::strcpy(saved.name, "Phone");
    // The control character shows how the name is treated in each place: the device menu's title
    // has it escaped, while the row in the saved list carries it as it is.
    std::strcpy(saved.short_name, "Ph\x01");
    row.main();
    for (int i = 0; i < row.menus_before_list; ++i) select_shown(1);
    // Kept because the search is started from this list and, at the end, the list has to be closed
    // by this very handle.
    const UINT32 list = top();
    RecordingPlatform::Take();
    select_shown(1);
    EXPECT_EQ(RecordingPlatform::Take(), V{std::string("menu Ph\\x01 ") + row.saved_rows});
    EXPECT_EQ(btui_cb.p_selected_rem_device, &saved);
    // Closes the device menu, so the saved list is on top again before the search key is sent to
    // it.
    btui_menu_dispatch_key(top(), BTUI_KEY_SOFT1);

    searched.clear();
    RecordingPlatform::Take();
    btui_menu_dispatch_key(list, BTUI_KEY_SOFT2);
    EXPECT_EQ(searched, row.search);
    const UINT32 box = top();
    EXPECT_EQ(RecordingPlatform::Take(), V{"menu Searching ... [Fd] [Cancel]"});
    // The search's end (its discovery complete) shows the profile's list of what was found.
    std::vector<UINT8> done(BTUI_MMI_MSG_SIZE, 0);
    // The replaced search never ends by itself, so its completion is passed directly to the device
    // manager's handler. The vector is zeroed, so everything but the event is 0.
    reinterpret_cast<BT_HDR*>(done.data())->event = 0x200A;
    btui_bta_dm_evt_hdlr(reinterpret_cast<BT_HDR*>(done.data()));
    const UINT32 results = top();
    select_shown(1);
    EXPECT_EQ(RecordingPlatform::Take(), (V{"close " + std::to_string(box), "menu NEW DEVICES [Fd]",
                                           std::string("menu Found ") + row.found_rows}));
    EXPECT_EQ(btui_cb.p_selected_rem_device, &btui_inq_db.device[0]);
    if (row.save_row != 0) {
      // "Save" stores the found device beside the saved one.
      btui_inq_db.device[0].bd_addr[5] = 7;
      select_shown(row.save_row);
      EXPECT_EQ(RecordingPlatform::Take(), V{"text Device Saved"});
      const tBTUI_REM_DEVICE* p_stored = btui_find_device_rec(btui_inq_db.device[0].bd_addr);
      ASSERT_NE(p_stored, nullptr);
      EXPECT_STREQ(p_stored->name, "Found");
    }
    // Closes the found device's menu. The result list gets its key by its own handle afterwards,
    // so that only its effect is in the log.
    btui_menu_dispatch_key(top(), BTUI_KEY_SOFT1);
    RecordingPlatform::Take();
    btui_menu_dispatch_key(results, BTUI_KEY_SOFT1);
    // The saved list shown again holds what "Save" stored.
    EXPECT_EQ(RecordingPlatform::Take(),
              (V{"close " + std::to_string(results), "close " + std::to_string(list),
                 row.save_row != 0 ? "menu SAVED DEVICES [Fd] [Ph\x01]" : "menu SAVED DEVICES [Ph\x01]"}));
  }
  btapp_disc_reset_calls();
  btapp_mce_cb = {};
  btui_mce_cb = {};
  btui_cb = {};
  btui_device_db = {};
  btui_inq_db = {};
}

}  // namespace

// The device-menu rows the profile UIs share, on a found device: Authorize passes the saved record
// of the same address when there is one; Save stores the device while a slot is free.
TEST(ProfileDeviceListsTest, SharedDeviceRowsActOnTheSavedRecordAndReportAFullDatabase) {
  RecordingPlatform platform;
  btui_device_db = {};
  btui_inq_db = {};
  tBTUI_REM_DEVICE& found = btui_inq_db.device[0];
  found.in_use = TRUE;
  found.bd_addr[5] = 9;
  std::strcpy(found.name, "Found");
  btui_cb.p_selected_rem_device = &found;
  // Static for the same reason as the search text above: the callback has to be a plain function
  // pointer, so the lambda cannot capture.
  static tBTUI_REM_DEVICE* authorized;
  auto authorize = [](tBTUI_REM_DEVICE* p_rec) { authorized = p_rec; };

  // Not saved yet: the found record itself.
  btui_device_menu_authorize(authorize, 0x305);
  EXPECT_EQ(authorized, &found);
  // The second argument of the authorize row becomes the UI state; each caller passes its own.
  EXPECT_EQ(btui_cb.state, 0x305u);
  btui_device_menu_save();
  EXPECT_EQ(RecordingPlatform::Take(), (V{"text Device   Authorized", "text Device Saved"}));
  tBTUI_REM_DEVICE* p_saved = btui_find_device_rec(found.bd_addr);
  ASSERT_NE(p_saved, nullptr);
  btui_device_menu_authorize(authorize, 0x1408);
  // The selection still points at the found record. The callback nevertheless gets the database
  // entry with the same address, so a change made there reaches the record that is kept.
  EXPECT_EQ(authorized, p_saved);
  EXPECT_EQ(btui_cb.state, 0x1408u);

  // Every slot taken by other devices: nothing is stored.
  for (int i = 0; i < BTUI_NUM_REM_DEVICE; ++i) {
    btui_device_db.device[i].in_use = TRUE;
    // Changes the first address byte of every slot to 1 or more, while the found device has 0
    // there. That includes the slot stored a moment ago, which no longer matches, so the save
    // below can neither reuse a record nor find a free slot.
    btui_device_db.device[i].bd_addr[0] = static_cast<UINT8>(i + 1);
  }
  RecordingPlatform::Take();
  btui_device_menu_save();
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Database full"});

  // Without a selected device the rows do nothing.
  btui_cb.p_selected_rem_device = nullptr;
  authorized = nullptr;
  // With nothing selected both calls must return early: the callback is not run, no text is shown,
  // and the full database is not reported either.
  btui_device_menu_authorize(authorize, 0x305);
  btui_device_menu_save();
  EXPECT_EQ(authorized, nullptr);
  EXPECT_EQ(RecordingPlatform::Take(), V{});
  btui_device_db = {};
  btui_inq_db = {};
  btui_cb.state = 0;
}
