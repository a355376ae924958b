// The message access UIs on a recording platform: the client handler's root gate and results, the
// event-report view over report files, the handle rows, the script commands of both high bytes
// with byte-built messages and recording calls, and the server's menus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mse.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_swrap.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/app/ui/swrap_fakes.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using uitest::Bytes;
using uitest::Hex;
using uitest::RecordingPlatform;
using uitest::ScriptMsg;
using V = std::vector<std::string>;
using P = RecordingPlatform;

// Joins the parts in argument order with no padding or separators, so the position of a part in a
// script message is 8 plus the sizes of the parts before it.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Low byte first: U16(100) gives 64 00 in hex. The cast drops whatever does not fit a byte.
Bytes U16(UINT16 v) { return {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8)}; }
// The low half goes first, which keeps the whole value little-endian: U32(0x1234) gives 34 12 00
// 00.
Bytes U32(UINT32 v) { return Cat({U16(static_cast<UINT16>(v)), U16(static_cast<UINT16>(v >> 16))}); }
Bytes Zeros(size_t n) { return Bytes(n, 0); }
// `text` with its zero, padded with zeros to `field` bytes.
Bytes Field(const std::string& text, size_t field) {
  Bytes b(text.begin(), text.end());
  // The resize pads a short text and cuts a long one. Field("MN", 20) is two letters and 18 zeros,
  // but a text of `field` characters or more would be left without its zero.
  b.resize(field, 0);
  return b;
}
// Parameters that put `part` at message offset `offset` (parameters start at 8).
Bytes At(int offset, const Bytes& part, size_t total = 0) {
  // At(14, part) puts six zero bytes ahead of the part. The offset must be 8 or more, since the
  // subtraction is converted to an unsigned size.
  Bytes b(static_cast<size_t>(offset - 8), 0);
  b.insert(b.end(), part.begin(), part.end());
  if (b.size() < total) b.resize(total, 0);
  return b;
}
// Lets the log tell a null pointer from an empty text; the folder of a message listing is expected
// as null.
std::string S(const char* p) { return p != nullptr ? p : "(null)"; }
std::string N(int v) { return std::to_string(v); }

std::string FilterText(const tBTA_MCE_MSG_LIST_FILTER* p_f) {
  // "none" keeps a listing sent without a filter apart from one sent with a filter whose fields
  // are zero.
  if (p_f == nullptr) return "none";
  return "mask=" + N(static_cast<int>(p_f->parameter_mask)) + " max=" + N(p_f->max_list_count) + " off=" +
         N(p_f->list_start_offset) + " subj=" + N(p_f->subject_length) + " type=" + N(p_f->msg_mask) + " begin=" +
         p_f->period_begin + " end=" + p_f->period_end + " read=" + N(p_f->read_status) + " recip=" + p_f->recipient +
         " orig=" + p_f->originator + " pri=" + N(p_f->pri_status);
}

// Fills both call tables with fakes that write to the same log as the platform's menus and texts,
// so a test can check the order of a display and a call. The fakes that return a value return
// TRUE; tests produce failures through the status byte of a later event instead.
void InstallMapFakes() {
  tBTUI_MCE_CALLS& c = btui_mce_calls;
  c.enable = [] { P::Log("mce enable"); };
  c.disable = [] { P::Log("mce disable"); };
  c.script_open = [](const BD_ADDR a, UINT8 id) { P::Log("open " + Hex(a, 6) + " " + N(id)); };
  c.close = [](UINT8 id) -> BOOLEAN { P::Log("close " + N(id)); return TRUE; };
  c.mn_start = [](UINT8 sec, const char* p) -> BOOLEAN { P::Log("mn start " + N(sec) + " " + S(p)); return TRUE; };
  c.mn_stop = []() -> BOOLEAN { P::Log("mn stop"); return TRUE; };
  c.register_notif = [](UINT8 id, UINT8 on) -> BOOLEAN { P::Log("reg " + N(id) + " " + N(on)); return TRUE; };
  // The log puts the instance first, while the script message carries it last: parameters 100, 5,
  // 1 are logged as "folders 1 100 5".
  c.get_folder_list = [](UINT8 id, UINT16 max, UINT16 off) -> BOOLEAN {
    P::Log("folders " + N(id) + " " + N(max) + " " + N(off));
    return TRUE;
  };
  c.get_msg_list = [](UINT8 id, const char* p_folder, const tBTA_MCE_MSG_LIST_FILTER* p_f) -> BOOLEAN {
    P::Log("ml " + N(id) + " " + S(p_folder) + " " + FilterText(p_f));
    return TRUE;
  };
  // Logged in the order instance, handle, attachments, charset, fraction. The last number is what
  // the fraction test follows from one request to the next.
  c.get_msg = [](UINT8 id, const char* h, BOOLEAN att, tBTA_MA_CHARSET cs, UINT8 frac) -> BOOLEAN {
    P::Log("get " + N(id) + " " + S(h) + " " + N(att) + " " + N(cs) + " " + N(frac));
    return TRUE;
  };
  c.push_msg = [](UINT8 id, const char* f, const char* file, UINT8 t, UINT8 r, tBTA_MA_CHARSET cs) -> BOOLEAN {
    P::Log("push " + N(id) + " " + S(f) + " " + S(file) + " " + N(t) + " " + N(r) + " " + N(cs));
    return TRUE;
  };
  c.update_inbox = [](UINT8 id) -> BOOLEAN { P::Log("update " + N(id)); return TRUE; };
  c.set_msg_status = [](UINT8 id, const char* h, UINT8 ind, UINT8 v) -> BOOLEAN {
    P::Log("status " + N(id) + " " + S(h) + " " + N(ind) + " " + N(v));
    return TRUE;
  };
  c.set_folder = [](UINT8 id, UINT8 flag, const char* p) -> BOOLEAN {
    P::Log("folder " + N(id) + " " + N(flag) + " " + S(p));
    return TRUE;
  };
  c.set_mmi = [](BOOLEAN on) { P::Log("mce mmi " + N(on)); };
  c.abort = [](const BD_ADDR a, UINT8 id) { P::Log("abort " + Hex(a, 6) + " " + N(id)); };
  c.get_mas_ins_info = [](UINT8 id) -> BOOLEAN { P::Log("info " + N(id)); return TRUE; };
  // Only records the request. The menus stay open until a test sends BTUI_MMI_MCE_BACK_TO_ROOT
  // itself.
  c.back_to_root = [] { P::Log("root"); };

  tBTUI_MSE_CALLS& m = btui_mse_calls;
  m.init = [] { P::Log("mse init"); };
  m.disable = [] { P::Log("mse disable"); };
  m.start = [](UINT8 id, const char* p_name, UINT8 types, const char* p_info, UINT32 f) -> BOOLEAN {
    P::Log("start " + N(id) + " " + S(p_name) + " " + N(types) + " " + S(p_info) + " " + N(static_cast<int>(f)));
    return TRUE;
  };
  m.stop = [](UINT8 id) { P::Log("stop " + N(id)); };
  m.close = [](UINT8 id) { P::Log("close " + N(id)); };
  m.mn_close = [](const BD_ADDR a) { P::Log("mn close " + Hex(a, 6)); };
  // Writes the fields out during the call, so the log does not depend on how long the caller's
  // structure lives.
  m.send_enh_notif = [](const tBTA_MSE_ENH_NOTIF* n) {
    P::Log("enh " + N(n->evt_type) + " " + N(n->mas_inst_id) + " " + Hex(n->handle, 8) + " " + n->folder + " " +
           n->old_folder + " " + N(n->msg_type) + " " + Hex(n->excluded_addr, 6) + " " + n->datetime + " " +
           n->subject + " " + n->sender_name + " " + n->priority);
  };
  // The instance is the first argument but the event type is logged first, which gives the line
  // the same beginning as the "enh" one.
  m.send_notif = [](UINT8 id, tBTA_MA_EVT_TYPE t, const tBTA_MA_MSG_HANDLE h, const char* f, const char* o,
                    tBTA_MA_MSG_TYPE mt, const BD_ADDR a) {
    P::Log("notif " + N(t) + " " + N(id) + " " + Hex(h, 8) + " " + S(f) + " " + S(o) + " " + N(mt) + " " + Hex(a, 6));
  };
  m.set_update_inbox_allow = [](UINT8 v) { P::Log("inbox allow " + N(v)); };
  m.set_notif_reg_allow = [](UINT8 v) { P::Log("reg allow " + N(v)); };
  m.set_access_allow = [](UINT8 v) { P::Log("access allow " + N(v)); };
  m.set_mmi = [](BOOLEAN v) { P::Log("mse mmi " + N(v)); };
  m.ma_close = [](const BD_ADDR a, UINT8 id) { P::Log("ma close " + Hex(a, 6) + " " + N(id)); };
  m.mn_abort = [](UINT8 id) { P::Log("mn abort " + N(id)); };
  m.start_preconfig = [] { P::Log("preconfig"); };
}

// An MMI message of the client: `bytes` from byte 8 on.
void Mmi(UINT16 event, const Bytes& bytes) {
  // The buffer has the full message size and starts as zeros, so a handler that reads past the
  // given bytes finds zeros. The bytes must fit between the data offset and BTUI_MMI_MSG_SIZE, as
  // nothing here checks them.
  std::vector<UINT8> buf(BTUI_MMI_MSG_SIZE, 0);
  reinterpret_cast<BT_HDR*>(buf.data())->event = event;
  // An empty vector may return a null data pointer, which memcpy must not be given even for a
  // length of zero.
  if (!bytes.empty()) std::memcpy(buf.data() + BTUI_MMI_MCE_DATA_OFFSET, bytes.data(), bytes.size());
  // The event number alone picks the handler, so this holds only while the client's events are
  // numbered below BTUI_MMI_MSE_ENABLE.
  if (event >= BTUI_MMI_MSE_ENABLE) btui_bta_mse_evt_hdlr(reinterpret_cast<BT_HDR*>(buf.data()));
  else btui_bta_mce_evt_hdlr(reinterpret_cast<BT_HDR*>(buf.data()));
}

// Fixture that starts a test with default configuration, a cleared client control block, fake
// application calls and an empty log. The control block and the call tables are globals, so SetUp
// and TearDown both put them back to keep tests independent of their order.
class MapUiTest : public ::testing::Test {
 protected:
  // Runs once for the suite, ahead of the first SetUp; the per-test state is handled separately
  // below.
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override {
    // Several tests match trace texts, so the level is raised before anything is run.
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    btui_cfg_set_defaults();
    // The reset comes before the two handlers are entered. Commands 0x02xx then reach the client's
    // handler and 0x01xx the server's, which ScriptMsg depends on in the command tests.
    btui_swrap_reset_calls();
    btui_swrap_calls.mce = btui_app_swrap_mce_evt_hdlr;
    btui_swrap_calls.mse = btui_app_swrap_mse_evt_hdlr;
    InstallMapFakes();
    btapp_mce_cb = {};
    btui_mce_init();
    // Instance 0 needs a name because the event-report text quotes it: "type = NewMessage from
    // SMS/MMS server".
    std::snprintf(btapp_mce_cb.disc.inst[0].p_srv_name, sizeof btapp_mce_cb.disc.inst[0].p_srv_name, "SMS/MMS");
    btapp_mce_cb.disc.num_inst = 1;
    // Take returns the log and empties it, so this drops whatever the setup recorded.
    P::Take();
  }
  void TearDown() override {
    btui_mce_calls_reset();
    btui_mse_calls_reset();
    btui_swrap_reset_calls();
    btapp_mce_cb = {};
  }
  // Shows the client's main menu over the display `root` (the platform's current one).
  void MainMenuOver(UINT32 root) {
    // The root must be the current display before the main menu is built, because the handler
    // compares later displays with it. The menu then gets handle 20, and the test makes 20 current
    // by hand. With root 7 and current display 20 the results pass the gate; with 7 current they
    // are dropped.
    btapp_mce_cb.enabled = TRUE;
    P::current_display = root;
    P::next_handle = 20;
    btui_menu_mce_main();
    P::current_display = 20;
    P::Take();
  }
  // The calls and texts of a script command, then its traces naming `who` when asked.
  V Run(UINT16 cmd, const Bytes& params, int len = -1, const char* p_who = nullptr) {
    // The collector must exist before the message is sent, or the handler's traces would be
    // missed.
    TraceLines traces;
    ScriptMsg(cmd, params, len);
    // Calls and texts are taken first and matching traces appended after them, so a caller can
    // find the trace with back().
    V out = P::Take();
    // Without a name to look for, no trace is added. The handler's own ": cmd = " line is left out
    // even when the name matches, so that only its complaints remain.
    for (const std::string& t : traces.TakeTexts())
      if (p_who != nullptr && t.find(p_who) != std::string::npos && t.find(": cmd = ") == std::string::npos)
        out.push_back("trace " + t);
    return out;
  }
  RecordingPlatform platform_;
};

// ----- Client handler -----------------------------------------------------------------------------------

TEST_F(MapUiTest, RootGateDropsAllButTheEventReportUntilARootExists) {
  const Bytes report = Cat({{0}, Field("NewMessage", 20)});
  const V shown = {"text Rcv MAP-Event-Report: type = NewMessage from SMS/MMS server"};
  // Headless: no root. Only the report is shown.
  {
    TraceLines traces;
    // MainMenuOver has not run yet, so no root is known and the result must leave a trace and show
    // nothing.
    Mmi(BTUI_MMI_MCE_CLOSE, {0, 0});
    EXPECT_EQ(P::Take(), V{});
    const V t = traces.TakeTexts();
    EXPECT_EQ(std::count(t.begin(), t.end(), "At the root screen - Ignore MMI event for script initiated cmds"), 1);
  }
  Mmi(BTUI_MMI_MCE_NOTIF, report);
  EXPECT_EQ(P::Take(), shown);
  // A root under the main menu: the results pass.
  MainMenuOver(7);
  // The first byte is the status: 0 gives "completed!" and 1 gives "failed!".
  Mmi(BTUI_MMI_MCE_CLOSE, {0, 0});
  EXPECT_EQ(P::Take(), V{"text Close connection completed!"});
  Mmi(BTUI_MMI_MCE_CLOSE, {1, 0});
  EXPECT_EQ(P::Take(), V{"text Close connection failed!"});
  // Back on the root display itself: dropped again, the report still shown.
  P::current_display = 7;
  // The root is still 7 from MainMenuOver; only the current display has changed, and that is
  // enough to close the gate again.
  Mmi(BTUI_MMI_MCE_CLOSE, {0, 0});
  EXPECT_EQ(P::Take(), V{});
  Mmi(BTUI_MMI_MCE_NOTIF, report);
  EXPECT_EQ(P::Take(), shown);
}

TEST_F(MapUiTest, ResultsStayForTheirTimeAndFractionsAreFetchedUntilDelivered) {
  MainMenuOver(7);
  // The two status-change results for 300 s, the others for 3 s.
  Mmi(BTUI_MMI_MCE_SET_MSG_STS, {0, 0});
  // The recorded line ends with the display time in milliseconds, 300000 for 300 s. The line for
  // the push result below carries no time.
  EXPECT_EQ(P::Take().back(), "text Set Msg Status  completed! 300000");
  Mmi(BTUI_MMI_MCE_SET_MSG_STS, {1, 0});
  EXPECT_EQ(P::Take().back(), "text Set Msg Status  failed! 300000");
  Mmi(BTUI_MMI_MCE_PUSH_MSG, {0, 0});
  EXPECT_EQ(P::Take().back(), "text Push msg        completed!");

  // A fractioned message in the listing, chosen on the peer folder menu and fetched.
  static UINT8 handle[] = "20000100001";
  static UINT8 status[] = "fractioned";
  static UINT8 read[] = "no";
  tBTAPP_MCE_ML_READER& ml = btapp_mce_cb.ml[0];
  ml.active = TRUE;
  ml.entry_count = 1;
  // Clearing the entry leaves the remaining fields absent, and the details box expected below
  // therefore lists only the handle, read and reception status.
  ml.entries[0] = {};
  ml.entries[0].p_handle = handle;
  ml.entries[0].handle_len = 11;
  ml.entries[0].p_reception_status = status;
  ml.entries[0].reception_status_len = 10;
  ml.entries[0].p_read = read;
  ml.entries[0].read_len = 2;
  // The instance id 3 differs from the index 0 on purpose of the check: "get 3" shows that the
  // request carries the id and not the index.
  btapp_mce_cb.disc.inst[0].mas_inst_id = 3;
  P::next_handle = 30;
  btui_mce_list_peer_folder(0, TRUE);
  EXPECT_EQ(P::Take(), V{"menu Peer Dir [Upload Msg->] [Get New MSG Size] [hnd=20000100001]"});
  P::current_display = 30;
  // A choice takes two steps: current_item points at the row, then the select key goes to the
  // menu's handle. The row must stay alive until the key has been handled.
  const tBTUI_MENU_ITEM row = {"hnd", 0, 3};
  P::current_item = &row;
  P::next_handle = 31;
  btui_menu_dispatch_key(30, BTUI_KEY_SELECT);  // the details box
  P::current_display = 31;
  P::next_handle = 32;
  btui_msgbox_dispatch_key(31, BTUI_KEY_SOFT2);  // "Options"
  P::current_display = 32;
  const tBTUI_MENU_ITEM get = {"Get msg", 0, 1};
  P::current_item = &get;
  P::next_handle = 33;
  btui_menu_dispatch_key(32, BTUI_KEY_SELECT);
  V log = P::Take();
  // The first request asks for fraction 0. The call is logged before the wait box, so the request
  // goes out before the user sees the box.
  EXPECT_EQ(log, (V{"msgbox handle=20000100001 read=no reception_status=fractioned ",
                     "menu Msg Options [Get msg] [Delete msg] [Set read sts:yes]", "get 3 20000100001 0 1 0",
                     "msgbox Get Msg...      Please wait"}));
  P::current_display = 33;
  // Each fraction without the deliver flag asks the next one silently; the flag ends it.
  Mmi(BTUI_MMI_MCE_GET_MSG, {0, 0, 0});
  // The third byte is the deliver flag. While it is 0 the only log entry is a new request whose
  // last number is now 1, with the same instance, handle, attachment and charset values as the
  // first.
  EXPECT_EQ(P::Take(), V{"get 3 20000100001 0 1 1"});
  Mmi(BTUI_MMI_MCE_GET_MSG, {0, 0, 0});
  EXPECT_EQ(P::Take(), V{"get 3 20000100001 0 1 1"});
  Mmi(BTUI_MMI_MCE_GET_MSG, {0, 0, 1});
  EXPECT_EQ(P::Take().back(), "text Get Msg         completed!");
}

TEST_F(MapUiTest, MessageDetailsAreCutAtTheirBufferWithATrace) {
  MainMenuOver(7);
  // Static because the entry keeps a pointer into the string. At 2300 characters it is longer than
  // the details text can hold.
  static std::string text(2300, 't');
  static UINT8 handle[] = "2a";
  tBTAPP_MCE_ML_READER& ml = btapp_mce_cb.ml[0];
  ml.active = TRUE;
  ml.entry_count = 1;
  ml.entries[0] = {};
  ml.entries[0].p_handle = handle;
  ml.entries[0].handle_len = 2;
  ml.entries[0].p_text = reinterpret_cast<UINT8*>(text.data());
  ml.entries[0].text_len = static_cast<UINT16>(text.size());
  P::next_handle = 30;
  btui_mce_list_peer_folder(0, TRUE);
  P::current_display = 30;
  const tBTUI_MENU_ITEM row = {"hnd", 0, 3};
  P::current_item = &row;
  P::Take();
  // Started after the listing has been drawn, so the traces searched below come from opening the
  // details.
  TraceLines traces;
  btui_menu_dispatch_key(30, BTUI_KEY_SELECT);
  const V log = P::Take();
  // Stops the test here if the box is missing, since the next line reads the first element.
  ASSERT_EQ(log.size(), 1u);
  // "handle=2a text=" takes 15 characters, so 2184 of the 2300 letters remain within the 2199.
  EXPECT_EQ(log[0], "msgbox " + ("handle=2a text=" + text).substr(0, 2199));
  const V t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "btui_mce: message details cut at 2199 bytes"), t.end());
}

TEST_F(MapUiTest, MnStopRefusedWhileRegistrationsExist) {
  MainMenuOver(7);
  btapp_mce_cb.mn.started = TRUE;
  btapp_mce_cb.inst[0].connected = TRUE;
  // The registration on a connected instance is what blocks the stop; the server itself is marked
  // as started.
  btapp_mce_cb.inst[0].reg_status = BTA_MCE_NOTIF_ON;
  const tBTUI_MENU_ITEM stop = {"Stop MN Server", 5, 5};
  P::current_item = &stop;
  btui_menu_dispatch_key(20, BTUI_KEY_SELECT);
  // The whole log is compared, so the absence of "mn stop" proves that the call was not made.
  EXPECT_EQ(P::Take(), V{"text Please deregister all message notification services before stopping MN"});
  btapp_mce_cb.inst[0].reg_status = BTA_MCE_NOTIF_OFF;
  P::next_handle = 40;
  // Menu 20 is still open and the item still current, so the same key is enough for the second
  // attempt. Only the registration state differs.
  btui_menu_dispatch_key(20, BTUI_KEY_SELECT);
  EXPECT_EQ(P::Take(), (V{"msgbox Stop MN Srv     Please wait...", "mn stop"}));
}

// ----- Event-report view ---------------------------------------------------------------------------------

TEST_F(MapUiTest, EventReportViewReadsTheSavedReportFile) {
  testsupport::TempFolder dir("map-rpt");
  struct Row {
    const char* name;
    std::string content;
    std::string want;
  };
  // Three values of 200 give 208 + 209 + 213 = 630 characters with their keys and spaces. The cut
  // at 511 leaves the folder and subject whole and 82 letters of the sender name. The output
  // follows the view's own key order, not the order in the file.
  const std::string v(200, 'z');
  // The closing bracket comes after more than 400 characters, past the 255 read from a line. The
  // type line after it must still be found.
  const std::string long_line = "subject = \"<" + std::string(400, 'x') + ">\"\n";
  const Row rows[] = {
      // The file as the client saves it.
      {"saved",
       "type = \"<NewMessage>\"\nhandle = \"<20000100001>\"\nfolder = \"<telecom/msg/inbox>\"\n"
       "msg_type = \"<SMS_GSM>\"\n",
       "type=NewMessage handle=20000100001 folder=telecom/msg/inbox msg_type=SMS_GSM "},
      // "old_folder" before "folder": its line holds "folder" too and gives both values.
      {"old first", "type = \"<MessageShift>\"\nold_folder = \"<telecom/msg/sent>\"\nfolder = \"<telecom/msg/inbox>\"\n",
       "type=MessageShift folder=telecom/msg/sent olde_folder=telecom/msg/sent "},
      // Comments skipped; the first line holding a key gives its value, or nothing without brackets.
      {"comments", "# type = <Hidden>\ntype = \"<MemoryFull>\"\nsubject = none\nsubject = \"<later>\"\n", "type=MemoryFull "},
      // Control characters escaped.
      {"escaped", "subject = \"<a\tb>\"\n", "subject=a\\tb "},
      // Values past 512 bytes cut at the text's end.
      {"long", "subject = \"<" + v + ">\"\nsender_name = \"<" + v + ">\"\nfolder = \"<" + v + ">\"\n",
       ("folder=" + v + " subject=" + v + " sender_name=" + v + " ").substr(0, 511)},
      // A line longer than 255 characters is read to its bound: its '>' lies beyond, no value.
      {"long line", long_line + "type = \"<NewMessage>\"\n", "type=NewMessage "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.File("rpt.txt");
    // The rows share one path, and "wb" empties the file before each is written. Binary mode also
    // keeps the line ends as they stand in the row.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(r.content.data(), 1, r.content.size(), f);
    // Closing flushes the content, which must be on disk before the view opens the file by its
    // path.
    std::fclose(f);
    char out[BTUI_MCE_RPT_TEXT_LEN];
    TraceLines traces;
    ASSERT_TRUE(btui_mce_evt_rpt_text(path.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), r.want);
    bool cut_traced = false;
    for (const std::string& t : traces.TakeTexts()) cut_traced |= t.find("event report text cut") != std::string::npos;
    // Only the row whose output overflows leaves the cut trace. The overlong input line loses its
    // value without one.
    EXPECT_EQ(cut_traced, std::string(r.name) == "long");
  }
  // Starts as "x" so the check below proves that a missing file makes the function write an empty
  // text, not just return FALSE.
  char out[8] = "x";
  EXPECT_FALSE(btui_mce_evt_rpt_text(dir.File("none.txt").c_str(), out, sizeof out));
  EXPECT_STREQ(out, "");
}

TEST_F(MapUiTest, HandleRowsShowTheWholeHandleUpTo12AndTheLast12OfALongerOne) {
  // The handles have 11, 12 and 16 characters, one on either side of the limit of 12 and one
  // exactly at it. The longest loses its first four, "0123".
  const struct {
    const char* handle;
    const char* want;
  } rows[] = {{"20000100001", "hnd=20000100001"}, {"123456789abc", "hnd=123456789abc"}, {"0123456789abcdef", "hnd=456789abcdef"}};
  for (const auto& r : rows) {
    char out[24];
    btui_mce_handle_row(r.handle, std::strlen(r.handle), out, sizeof out);
    EXPECT_STREQ(out, r.want);
  }
}

// ----- Client script commands ---------------------------------------------------------------------------

TEST_F(MapUiTest, ClientCommandsCallTheApplicationWithTheFieldsAtTheirOffsets) {
  const Bytes addr = {1, 2, 3, 4, 5, 6};
  // The handle travels as eight raw bytes and reaches the application as 16 hex digits, here
  // 0000002000100001.
  const Bytes h = {0, 0, 0, 0x20, 0, 0x10, 0, 0x01};
  struct Row {
    UINT16 cmd;
    Bytes params;
    V want;
  };
  // The expected "root" entry comes before the call, so the menus are asked to close before the
  // operation starts. Listing, inbox update, instance information and the enable, disable and mmi
  // commands go without it. Neighbouring bytes mostly differ, so that a swapped offset shows:
  // parameters 1, 2 of 0x0206 must give "reg 2 1".
  const Row rows[] = {
      {0x0200, {}, {"mce enable"}},
      {0x0201, {}, {"mce disable"}},
      {0x0202, Cat({addr, {2}}), {"root", "open 010203040506 2"}},
      {0x0203, {1}, {"root", "close 1"}},
      {0x0204, Cat({{0x32}, Field("MN", 20)}), {"root", "mn start 50 MN"}},
      {0x0205, {}, {"root", "mn stop"}},
      {0x0206, {1, 2}, {"root", "reg 2 1"}},
      {0x0207, Cat({U16(100), U16(5), {1}}), {"root", "folders 1 100 5"}},
      {0x0214, {1}, {"ml 1 (null) none"}},
      {0x0215, Cat({{1}, h, {0, 1, 3}}), {"root", "get 3 0000002000100001 1 0 1"}},
      {0x0216, Cat({Field("outbox", 295), Field("C:\\m.txt", 295), {1, 2, 0, 3}}), {"root", "push 3 outbox C:\\m.txt 1 2 0"}},
      {0x0217, {2}, {"update 2"}},
      {0x0218, Cat({h, {1, 0, 2}}), {"root", "status 2 0000002000100001 1 0"}},
      {0x0219, Cat({{2}, Field("inbox", 295), {1}}), {"root", "folder 1 2 inbox"}},
      {0x021A, {0}, {"mce mmi 0"}},
      {0x021B, Cat({addr, {3}}), {"root", "abort 010203040506 3"}},
      {0x021C, {1}, {"info 1"}},
      {0x021D, Zeros(8), {}},
      {0x02FF, Zeros(8), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cmd);
    // Compares the complete log, so an extra call fails a row just as a missing one does; the last
    // two rows expect no entry.
    EXPECT_EQ(Run(r.cmd, r.params), r.want);
  }
  // The ignored range: only the command's own trace.
  TraceLines traces;
  ScriptMsg(0x021D, Zeros(8));
  EXPECT_EQ(traces.TakeTexts(), V{"btui_app_swrap_mce_evt_hdlr : cmd = 021d"});
}

TEST_F(MapUiTest, FilterCommandsBuildTheFilterTheListingSends) {
  // After a reset the listing goes without a filter.
  Run(0x0208, {});
  EXPECT_EQ(Run(0x0214, {1}), V{"ml 1 (null) none"});
  // One filter command sends the whole filter, the reset's maximum count with it.
  Run(0x0210, At(54, Field("Alma", 256)));
  // The originator is the only field set, yet the filter is now sent whole. The 65535 comes from
  // the reset, as the command's own message has zeros before its offset.
  EXPECT_EQ(Run(0x0214, {1}),
            V{"ml 1 (null) mask=0 max=65535 off=0 subj=0 type=0 begin= end= read=0 recip= orig=Alma pri=0"});
  // Each command its own field.
  Run(0x0212, U32(0x1234));
  // The commands share one layout and differ in the field they read: subject length at 12, maximum
  // at 14, start offset at 16, type at 18, begin at 19, end at 36 (19 + 17), read status at 53,
  // originator at 54, priority at 310 (54 + 256) and recipient at 311.
  Run(0x0213, At(12, {40}));
  Run(0x0209, At(14, U16(10)));
  Run(0x020A, At(16, U16(2)));
  Run(0x020B, At(18, {4}));
  Run(0x020C, At(19, Field("20260101T000000", 17)));
  Run(0x020D, At(36, Field("20261231T000000", 17)));
  Run(0x020E, At(53, {1}));
  Run(0x020F, At(311, Field("Ezra", 256)));
  Run(0x0211, At(310, {2}));
  // The messages were zero outside their own field, so finding every value together shows that no
  // command overwrote another's. The mask 4660 is 0x1234 in decimal.
  EXPECT_EQ(Run(0x0214, {1}), V{"ml 1 (null) mask=4660 max=10 off=2 subj=40 type=4 begin=20260101T000000 "
                                 "end=20261231T000000 read=1 recip=Ezra orig=Alma pri=2"});
}

TEST_F(MapUiTest, ScriptTextsAreBoundedToTheirFieldsAndTheMessage) {
  // A recipient of 300 characters without its zero: cut to 255 with a trace.
  const std::string long_text(300, 'r');
  // No zero follows the 300 characters, so the handler has to stop at the field's size by itself.
  Bytes params = At(311, Bytes(long_text.begin(), long_text.end()));
  EXPECT_EQ(Run(0x020F, params, -1, "btui_app_swrap_mce_evt_hdlr").back(),
            "trace btui_app_swrap_mce_evt_hdlr: cmd 020f text at 311 cut to its field");
  // The field has 256 bytes, which leaves 255 characters and the ending zero.
  EXPECT_EQ(std::string(btui_mce_filter.recipient), std::string(255, 'r'));
  // A field that starts beyond the message's length is refused: nothing sent, not even the root.
  const Bytes push = Cat({Field("outbox", 295), Field("C:\\m.txt", 295), {1, 2, 0, 3}});
  // The message ends inside the first 295-byte text, before the file name starts. The missing
  // "root" shows that the length is checked before anything is called.
  EXPECT_EQ(Run(0x0216, push, 290, "btui_app_swrap_mce_evt_hdlr"),
            V{"trace btui_app_swrap_mce_evt_hdlr: cmd 0216 dropped, message too short"});
  // Only three of the six address bytes are present, and the command is dropped as a whole.
  EXPECT_EQ(Run(0x0202, {1, 2, 3}, -1, "btui_app_swrap_mce_evt_hdlr"),
            V{"trace btui_app_swrap_mce_evt_hdlr: cmd 0202 dropped, message too short"});
}

TEST_F(MapUiTest, AnOpenWhileTheMenusShowReturnsToTheRootSoItsEventsAreDropped) {
  MainMenuOver(7);
  // Handle 21 goes to the notification menu opened over the main menu 20, so there are two levels
  // to close.
  P::next_handle = 21;
  const tBTUI_MENU_ITEM notif = {"Msg Notification", 6, 6};
  P::current_item = &notif;
  btui_menu_dispatch_key(20, BTUI_KEY_SELECT);
  P::current_display = 21;
  P::Take();
  // The open first asks for the root; the back-to-root event closes the menus down to it.
  EXPECT_EQ(Run(0x0202, Cat({{1, 2, 3, 4, 5, 6}, {0}})), (V{"root", "open 010203040506 0"}));
  P::current_display = 21;
  // This fake also moves the current display: closing 21 uncovers 20, and closing 20 uncovers the
  // root 7. Returning to the root depends on seeing that movement.
  btui_platform.close = [](UINT32 h) -> BOOLEAN {
    P::Log("close " + std::to_string(h));
    P::current_display = h == 21 ? 20 : 7;
    return TRUE;
  };
  Mmi(BTUI_MMI_MCE_BACK_TO_ROOT, {});
  EXPECT_EQ(P::Take(), (V{"close 21", "close 20"}));
  // A zero handle shows that the client has forgotten its main menu as well as closed it.
  EXPECT_EQ(btui_mce_cb.main_menu, 0u);
  // The open's result is then dropped.
  TraceLines traces;
  // Display 7 is current now, so the same root gate that drops results of scripted commands
  // applies to this open.
  Mmi(BTUI_MMI_MCE_OPEN, {0, 0, 1});
  EXPECT_EQ(P::Take(), V{});
  const V t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "At the root screen - Ignore MMI event for script initiated cmds"), t.end());
}

// ----- Server --------------------------------------------------------------------------------------------

TEST_F(MapUiTest, ServerCommandsCallTheApplicationWithTheFieldsAtTheirOffsets) {
  const Bytes addr = {1, 2, 3, 4, 5, 6};
  // Only the last byte is set, which checks that the leading zeros are kept: the log shows
  // 000000000000002a.
  const Bytes h = {0, 0, 0, 0, 0, 0, 0, 0x2a};
  // With parameters from 8, the event type is at 8, instance at 9, handle at 10, folder at 18, old
  // folder at 274, message type at 530, address at 531, date at 537, subject at 557, sender at 813
  // and priority at 1069.
  const Bytes enh = Cat({{1, 2}, h, Field("inbox", 256), Field("sent", 256), {4}, addr, Field("20261201T090000", 20),
                         Field("Lunch", 256), Field("Alma", 256), Field("yes", 9)});
  // The plain report has wider folder fields than the enhanced one: 513 bytes each, which puts the
  // old folder at 531 and the message type at 1044.
  const Bytes notif = Cat({{1, 2}, h, Field("inbox", 513), Field("sent", 513), {4}, addr});
  struct Row {
    UINT16 cmd;
    Bytes params;
    V want;
  };
  // Commands 0x0106 and 0x010F are expected to log nothing. In the start row the last field is
  // four bytes wide, and 0x7F is logged as 127.
  const Row rows[] = {
      {0x0100, {}, {"mse init"}},
      {0x0101, {}, {"mse disable"}},
      {0x0102, Cat({{1}, Field("Mail", 22), {1}, Field("info", 200), U32(0x7F)}), {"start 1 Mail 1 info 127"}},
      {0x0103, {2}, {"stop 2"}},
      {0x0104, {2}, {"close 2"}},
      {0x0105, addr, {"mn close 010203040506"}},
      {0x0106, {}, {}},
      {0x0107, enh, {"enh 1 2 000000000000002a inbox sent 4 010203040506 20261201T090000 Lunch Alma yes"}},
      {0x0108, notif, {"notif 1 2 000000000000002a inbox sent 4 010203040506"}},
      {0x0109, {1}, {"inbox allow 1"}},
      {0x010A, {1}, {"reg allow 1"}},
      {0x010B, {1}, {"access allow 1"}},
      {0x010C, {0}, {"mse mmi 0"}},
      {0x010D, Cat({addr, {3}}), {"ma close 010203040506 3"}},
      {0x010E, {3}, {"mn abort 3"}},
      {0x010F, Zeros(8), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cmd);
    EXPECT_EQ(Run(r.cmd, r.params), r.want);
  }
  // A message ending inside the report's fields sends nothing.
  EXPECT_EQ(Run(0x0107, enh, 600), V{});
}

TEST_F(MapUiTest, ServerHandlerStartsThePreconfiguredInstancesOnlyOnASuccessfulEnable) {
  // The first data byte is the status, and 0 is the success that starts the instances.
  Mmi(BTUI_MMI_MSE_ENABLE, {0});
  EXPECT_EQ(P::Take(), V{"preconfig"});
  Mmi(BTUI_MMI_MSE_ENABLE, {1});
  // The loop relies on the server's events being numbered without gaps from START to DISABLE. They
  // carry status 0, so their silence is not due to a failure, and the check below covers the
  // failed enable too.
  for (UINT16 e = BTUI_MMI_MSE_START; e <= BTUI_MMI_MSE_DISABLE; ++e) Mmi(e, {0});
  EXPECT_EQ(P::Take(), V{});
}

TEST_F(MapUiTest, ServerMenusAndTheInformationText) {
  // No notification registration: the single row.
  P::next_handle = 50;
  btui_menu_mse_main();
  EXPECT_EQ(P::Take(), V{"menu MSE [Server Info]"});
  struct Row {
    UINT8 types;
    const char* name;
    std::string want;
  };
  const std::string long_name(300, 'n');
  // The text around an empty name is 44 characters long. A 200-byte buffer holds 199 and the zero,
  // so 155 of the 300 letters are expected, with the supported types still complete after them.
  const std::string fixed = "MasInstanceId:1; Name:; Supported Msg: Email";
  // The types are bits: 0x01 is Email and 0x08 MMS, so 0x09 lists both, and 0x06 lists the two SMS
  // kinds. With no bit set the text ends at the colon, without a space.
  const Row rows[] = {
      {0x09, "Mail", "MasInstanceId:1; Name:Mail; Supported Msg: Email, MMS"},
      {0x06, "SMS", "MasInstanceId:1; Name:SMS; Supported Msg: GSM SMS, CDMA SMS"},
      {0x00, "None", "MasInstanceId:1; Name:None; Supported Msg:"},
      // A name too long for the 200-byte text gives way to the rest.
      {0x01, long_name.c_str(), "MasInstanceId:1; Name:" + std::string(199 - fixed.size(), 'n') + "; Supported Msg: Email"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char out[BTUI_MSE_INFO_LEN];
    btui_mse_info_text(1, r.name, r.types, out, sizeof out);
    EXPECT_EQ(std::string(out), r.want);
  }
}

}  // namespace
