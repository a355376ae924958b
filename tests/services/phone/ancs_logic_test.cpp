// The notification service's logic against a recording seam on virtual time: the phone search,
// the link callbacks, the configuration sequences, the receivers of the phone's notifications and
// settings, and the paired-phone file. What the service sends is read by a real client of the
// sender pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/clock.h"
#include "os/fs.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "services/phone/ancs_logic.h"
#include "services/phone/ancs_server.h"
#include "services/phone/rux_client.h"
#include "stack/btm/btm_inq.h"

namespace {

#ifdef _WIN32
constexpr char kTempVar[] = "TMP";
// An empty value removes the variable here as well, which is how TearDown restores one that was
// not set before.
void SetEnv(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
#else
constexpr char kTempVar[] = "TMPDIR";
void SetEnv(const char* name, const std::string& value) {
  // setenv would leave the variable present but empty, so the removal is made explicit to match
  // the Windows branch.
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}
#endif

using Bytes = std::vector<UINT8>;

const BD_ADDR kPhone = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// The address the hands-free seam reports. It differs from the one in the search results, so a
// target address taken from the wrong source shows up in the comparisons.
const BD_ADDR kOther = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
// 82 characters long, the length the token decoder asks for; a table row below drops the last one
// and is refused.
const std::string kKey = "Corvane-test-key0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%";

// One LE search result: the advertised complete local name (none when null) and the device type.
struct Result {
  const char* name;
  UINT8 type;
};

// State shared by the recorders and the tests. The mutex covers calls, logs and contact, which
// callbacks can touch from other threads. The answers are set by the test body before it starts
// the code that reads them.
struct Fake {
  os::Mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> logs;
  std::string contact;
  bool hfp_open = false;
  // The phone's answer to the name read: none (the read does not end), a status and a name.
  bool name_answers = false;
  UINT16 name_status = 0;
  std::string phone_name;
  std::vector<Result> results;
  bool connected = true;
  bool has_rux = true;
  std::string settings_answer;  // what the phone notifies after the version write; empty: nothing
  std::string key;
  // Atomic because the count is raised on a worker thread while the test polls it without the
  // mutex.
  std::atomic<int> disconnects{0};
} g;

void Call(const std::string& c) {
  std::lock_guard<os::Mutex> lock(g.mu);
  g.calls.push_back(c);
}
void KeepLog(const char* line) {
  std::lock_guard<os::Mutex> lock(g.mu);
  g.logs.emplace_back(line);
}

// The length byte counts the type byte as well: "Ann's phone" has 11 characters and gives 12, then
// 09, then the text. The closing zero is a zero length that ends the list, so a null name leaves
// just that byte.
Bytes Eir(const char* name) {
  Bytes e;
  if (name != nullptr) {
    const size_t n = std::strlen(name);
    e.push_back(static_cast<UINT8>(n + 1));
    e.push_back(0x09);
    e.insert(e.end(), name, name + n);
  }
  e.push_back(0);
  return e;
}

// The first two bytes announce the full size, lowest byte first, while the copy is cut to the room
// left in the record. An empty payload skips the copy, as its data pointer may be null.
void RuxRecord(const Bytes& bytes) {
  UINT8 record[RUXS_RECORD_SIZE] = {};
  record[0] = static_cast<UINT8>(bytes.size() & 0xFF);
  record[1] = static_cast<UINT8>(bytes.size() >> 8);
  if (!bytes.empty()) std::memcpy(record + 2, bytes.data(), std::min(bytes.size(), RUXS_RECORD_SIZE - 2));
  RuxSettingDataCallback(record);
}
void RuxText(const std::string& text) { RuxRecord(Bytes(text.begin(), text.end())); }

void ProfileEvent(UINT8 event) {
  tBTAPP_GATTC_PROFILE_EVT_REC r{1, event};
  GattpEventCallback(&r);
}
// Goes through the same callback as ProfileEvent by a cast. The first member holds this record's
// own length, where ProfileEvent puts 1.
void ValueRecord(UINT8 event, UINT32 value) {
  tBTAPP_DM_VALUE_REC r{BTAPP_DM_VALUE_REC_LEN, value, event};
  GattpEventCallback(reinterpret_cast<const tBTAPP_GATTC_PROFILE_EVT_REC*>(&r));
}
void DmEvent(UINT8 event, const BD_ADDR bda, UINT8 result) {
  tBTAPP_DM_EVENT_REC r{};
  r.len = BTAPP_DM_EVENT_REC_LEN;
  r.event = event;
  bdaddr_copy(r.bd_addr, bda);
  r.result = result;
  GattBtDmEventCallback(&r);
}

// The recorders answer from inside the call, before returning. The code under test therefore finds
// its answer already there when it starts to wait, and virtual time passes only in fixed pauses
// and in waits for answers that were withheld.
void InstallRecorders() {
  ancs_seam.search_cancel = [] {
    Call("cancel");
    tBTA_DM_SEARCH none{};
    AncsSearchCallback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, &none);
  };
  ancs_seam.search = [](const tBTM_INQ_PARMS* p, tBTA_DM_SEARCH_CBACK* cb) {
    Call("search mode=" + std::to_string(p->mode) + " duration=" + std::to_string(p->duration));
    std::vector<Result> results;
    {
      // The results are copied so that the callbacks run with the mutex free: the log observer
      // takes the same mutex and would block on it.
      std::lock_guard<os::Mutex> lock(g.mu);
      results = g.results;
    }
    for (const Result& r : results) {
      const Bytes eir = Eir(r.name);
      tBTA_DM_SEARCH d{};
      bdaddr_copy(d.inq_res.bd_addr, kPhone);
      // Points into a buffer that lasts for this one callback.
      d.inq_res.p_eir = eir.data();
      d.inq_res.device_type = r.type;
      cb(BTA_DM_INQ_RES_EVT, &d);
    }
    tBTA_DM_SEARCH cmpl{};
    // The completion follows at once even with no results, so a search that finds nothing costs no
    // virtual time.
    cb(BTA_DM_INQ_CMPL_EVT, &cmpl);
  };
  ancs_seam.hfp_peer = [](BD_ADDR bda) {
    bdaddr_copy(bda, kOther);
    return g.hfp_open;
  };
  ancs_seam.read_remote_name = [](const BD_ADDR, tBTA_CMPL_CBACK* cb) {
    Call("read name");
    // Returning without calling back is the read that never ends; the caller has to run into its
    // own timeout.
    if (!g.name_answers) return;
    tBTM_REMOTE_DEV_NAME r{};
    r.status = g.name_status;
    r.length = static_cast<UINT16>(g.phone_name.size());
    // The record was zeroed, so the copied name is followed by a zero byte as long as it is
    // shorter than the field.
    std::memcpy(r.remote_bd_name, g.phone_name.data(), g.phone_name.size());
    cb(&r);
  };
  ancs_seam.paired_phone_key = [] { return g.key; };
  ancs_seam.ancs_check_status = [](const BD_ADDR a) -> BOOLEAN { return g.connected && bdaddr_cmp(a, kPhone) == 0; };
  ancs_seam.ancs_disconnect = [](const BD_ADDR) { Call("disconnect"); };
  ancs_seam.close_acl = [](const BD_ADDR) { Call("close acl"); };
  ancs_seam.force_bond = [] { Call("force bond"); };
  ancs_seam.hfp_pair_command = [] { return false; };
  ancs_seam.disconnect_phone = [] { ++g.disconnects; };
  ancs_seam.ruxs_config_mtu = [](const BD_ADDR, UINT16 mtu) {
    Call("mtu " + std::to_string(mtu));
    ProfileEvent(BTAPP_GATTC_PROFILE_MTU_EVT);
  };
  ancs_seam.ruxs_info_register = [] { Call("rux register"); };
  ancs_seam.ruxs_cfg = [](const BD_ADDR) {
    Call("rux cfg");
    // With no settings service neither the write completion nor the event arrives, which leaves
    // the caller to time out.
    if (!g.has_rux) return;
    RuxRecord({RUXS_EVT_WRITE_DONE});
    ProfileEvent(BTAPP_GATTC_PROFILE_CCC_WRITTEN_EVT);
  };
  ancs_seam.ruxs_write_value = [](const BD_ADDR, const Bytes& v) {
    // The logged size counts the whole value, but the text starts at byte 1, so the first byte is
    // not shown. The value must not be empty.
    Call("rux write " + std::to_string(v.size()) + " " + std::string(v.begin() + 1, v.end()));
    RuxRecord({RUXS_EVT_WRITE_DONE});
    if (!g.settings_answer.empty()) RuxText(g.settings_answer);
  };
  ancs_seam.ancs_cfg = [](const BD_ADDR, int type) {
    Call("ancs cfg " + std::to_string(type));
    ProfileEvent(BTAPP_GATTC_PROFILE_CCC_WRITTEN_EVT);
  };
  ancs_seam.own_version = [](uint16_t v[4]) {
    v[0] = 1;
    v[1] = 2;
    v[2] = 3;
    v[3] = 4;
    return true;
  };
  ancs_seam.local_name = []() -> std::string { return "Corvane desk of the test laptop"; };
}

class AncsLogicTest : public ::testing::Test {
 protected:
  // The order matters: the temp directory is redirected before the service runs, so its files land
  // in a directory of this test's own, and the recorders go in after the seam reset that would
  // undo them. The sender thread starts last, once the state it meets is in place.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep runs side by side out of each other's files. The path is taken
    // before the variable is changed, so directories do not nest.
    dir_ = std::filesystem::temp_directory_path().string() + "/corvane_ancs_logic_" +
           std::to_string(os::ProcessId()) + "_" + info->name();
    std::filesystem::create_directories(dir_);
    const char* old = std::getenv(kTempVar);
    old_tmp_ = old != nullptr ? old : "";
    SetEnv(kTempVar, dir_);
    os::SetClock(&clock_);
    ancs_server_reset();
    ancs_seam_reset();
    InstallRecorders();
    AncsSetLogObserver(KeepLog);
    AncsInstallContactNameCb([](const char* name) {
      std::lock_guard<os::Mutex> lock(g.mu);
      g.contact = name;
    });
    {
      std::lock_guard<os::Mutex> lock(g.mu);
      g.calls.clear();
      g.logs.clear();
      g.contact.clear();
      g.hfp_open = g.name_answers = false;
      g.name_status = 0;
      g.phone_name.clear();
      g.results.clear();
      g.connected = g.has_rux = true;
      g.settings_answer.clear();
      g.key.clear();
      g.disconnects = 0;
    }
    sender_ = std::thread([] { ancs_sender_thread_entry(nullptr); });
    Reconnect();
  }
  // A new sender client once the service serves the pipe again.
  void Reconnect() {
    // Closes any earlier client, then waits for the service to offer the pipe before opening it.
    // Message mode makes one read return one message. The final wait for the connected state keeps
    // a test from sending before the service has noticed its client.
    if (client_) client_->Close();
    while (ancs_sender_pipe_state() != ANCS_PIPE_WAITING) std::this_thread::yield();
    while (os::PipeClient::Open(kAncsSenderPipe, 1000, client_) != os::PipeStatus::kOk) std::this_thread::yield();
    client_->SetMessageMode();
    while (ancs_sender_pipe_state() != ANCS_PIPE_CONNECTED) std::this_thread::yield();
  }
  // Every message up to the pipe's end: the service let the client go.
  std::vector<std::string> ReadToEnd() {
    // Any status other than success counts as the end, so this returns only after the service has
    // dropped the client.
    std::vector<std::string> out;
    for (;;) {
      char buffer[1024];
      size_t n = 0;
      if (client_->Read(buffer, sizeof buffer, &n) != os::PipeStatus::kOk) return out;
      out.emplace_back(buffer, n);
    }
  }
  void TearDown() override {
    if (client_) client_->Close();
    // The sender is stopped and joined before the resets and before the clock is removed, since
    // the thread may use both until it ends.
    ancs_sender_stop();
    sender_.join();
    ancs_server_reset();
    ancs_seam_reset();
    AncsInstallContactNameCb(nullptr);
    AncsSetLogObserver(nullptr);
    os::SetClock(nullptr);
    SetEnv(kTempVar, old_tmp_);
    // Taking the error code keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs `f` as a participant of the virtual clock, moving time whenever it waits; the virtual
  // time it took.
  uint64_t OnClock(const std::function<void()>& f) {
    const uint64_t start = clock_.NowMs();
    // Added before the thread exists, so the clock already counts it and cannot take the time
    // before it runs for quiet.
    const uint64_t ticket = clock_.AddParticipant();
    std::atomic<bool> done{false};
    std::thread t([&] {
      os::BindParticipant(ticket);
      f();
      done = true;
      os::EndParticipant(ticket, nullptr);
    });
    while (!done) {
      // When no step was possible the thread is still running, so this yields and tries again.
      // Time moves only by such steps, which makes the returned duration exact and fit for
      // comparing with equality.
      if (!clock_.StepWhenQuiet()) std::this_thread::yield();
    }
    t.join();
    return clock_.NowMs() - start;
  }

  // What the sender client got up to a marker.
  std::vector<std::string> Sent() {
    // Messages arrive in the order sent, so whatever is read before the marker was sent before
    // this call. That makes an empty result a proof that nothing was sent, with no timeout
    // involved.
    EXPECT_EQ(AncsSend("MARK"), 4);
    std::vector<std::string> out;
    for (;;) {
      char buffer[1024];
      size_t n = 0;
      const os::PipeStatus s = client_->Read(buffer, sizeof buffer, &n);
      // A failed read becomes a text in angle brackets and ends the loop, so a broken pipe shows
      // as a mismatch instead of an endless read.
      const std::string m = s == os::PipeStatus::kOk ? std::string(buffer, n) : "<" + std::string(os::PipeStatusName(s)) + ">";
      if (m == "MARK" || m[0] == '<') {
        if (m != "MARK") out.push_back(m);
        return out;
      }
      out.push_back(m);
    }
  }
  static std::vector<std::string> Calls() {
    std::lock_guard<os::Mutex> lock(g.mu);
    std::vector<std::string> out;
    // The swap empties the list, so each call returns what was recorded since the previous one. A
    // bare Calls() in a test throws away what came before.
    out.swap(g.calls);
    return out;
  }
  // Searches all lines since SetUp; unlike Calls() it removes nothing.
  static bool Logged(const std::string& part) {
    std::lock_guard<os::Mutex> lock(g.mu);
    for (const std::string& l : g.logs) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The status file as text, such as "3 0", or a marker when the file was never written.
  static std::string Status() {
    std::FILE* f = os::OpenFile(AncsStatusPath(), "rb");
    if (f == nullptr) return "<missing>";
    char b[64] = {};
    const size_t n = std::fread(b, 1, sizeof b - 1, f);
    std::fclose(f);
    return std::string(b, n);
  }

  os::VirtualClock clock_;
  std::string dir_;
  std::string old_tmp_;
  std::thread sender_;
  std::unique_ptr<os::PipeClient> client_;
};

// ----- Paired-phone tokens -----------------------------------------------------------------------

// A token as the file's writer makes it: `plain` bytes (seed s0, s1; the name as uppercase hex text
// from byte 20, zero digits after it), scrambled with `key`.
std::string Token(const std::string& key, const std::string& name, size_t plain_len, UINT8 s0 = 0x5A,
                  UINT8 s1 = 0xC3) {
  UINT8 block[128] = {};
  // A key shorter than the block leaves zeros behind it; no more than 82 characters are used.
  std::memcpy(block, key.data(), std::min<size_t>(key.size(), 82));
  std::string hex_name;
  for (unsigned char c : name) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", c);
    hex_name += b;
  }
  std::string token;
  for (size_t k = 0; k < plain_len; ++k) {
    // Filler for the first 20 bytes, the letters A to T, with the two seeds put in at 10 and 11.
    UINT8 p = static_cast<UINT8>('A' + k % 20);
    if (k == 10) p = s0;
    if (k == 11) p = s1;
    if (k >= 20) p = k - 20 < hex_name.size() ? static_cast<UINT8>(hex_name[k - 20]) : '0';
    UINT8 d = 0xFF;
    if (k < 128) {
      // The seeds are scrambled with the key alone, because a reader needs them before it can undo
      // any other byte. The rest also take a seed, s0 at even and s1 at odd positions. For "Ann",
      // byte 20 is the digit '4' combined with key byte 20 and s0.
      const UINT8 w = (k == 10 || k == 11) ? block[k] : static_cast<UINT8>(block[k] ^ (k % 2 == 0 ? s0 : s1));
      d = p ^ w;
    }
    char b[3];
    // Two uppercase digits for each byte, so a token has twice plain_len characters.
    std::snprintf(b, sizeof b, "%02X", d);
    token += b;
  }
  return token;
}

TEST(AncsPairedPhone, TokensUnderTheKey) {
  const std::string name = "Ann's phone";
  const std::string long_name(60, 'q');
  // Digits a to f count as zero in the decoder, so the same token in lowercase is taken but gives
  // another name.
  std::string lower = Token(kKey, name, 60);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // 150 bytes make 300 characters. The first 256 hold 128 bytes; less the 20 in front, 108 hex
  // digits remain, which is 54 name bytes.
  const std::string t300 = Token(kKey, long_name, 150);
  // The rows step around the shortest length: 40 characters are refused and 41 taken. 42 give a
  // single name digit, not yet a byte, and 52 give six digits, which is "Ann".
  struct Row {
    const char* what;
    std::string token;
    std::string key;
    bool taken;
    std::string name;
  } rows[] = {
      {"the name", Token(kKey, name, 60), kKey, true, name},
      {"41 characters: no name bytes", Token(kKey, name, 20) + "0", kKey, true, ""},
      {"40 characters refused", Token(kKey, name, 20), kKey, false, ""},
      {"42 characters: still one pair short of a name byte", Token(kKey, name, 21), kKey, true, ""},
      {"other seeds, same name", Token(kKey, name, 60, 0x01, 0xFE), kKey, true, name},
      {"a name cut by the token's end", Token(kKey, name, 26), kKey, true, "Ann"},
      {"300 characters: 54 name bytes from the first 256", t300, kKey, true, std::string(54, 'q')},
      {"characters after 256 change nothing", t300.substr(0, 256) + std::string(44, '7'), kKey, true,
       std::string(54, 'q')},
      {"another key", Token(kKey, name, 60), std::string(82, 'k'), true, "<other>"},
      {"a key of 81 characters", Token(kKey, name, 60), kKey.substr(0, 81), false, ""},
      {"lowercase digits", lower, kKey, true, "<other>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string out = "untouched";
    EXPECT_EQ(AncsDecodePairedPhoneToken(row.token, row.key, &out), row.taken);
    // After a refusal the output is not looked at, so the rows say nothing about what it holds
    // then.
    if (!row.taken) continue;
    if (row.name == "<other>") {
      // Such a token is still taken; the test fixes only that the true name does not come out, not
      // which bytes do.
      EXPECT_NE(out, name);
    } else {
      EXPECT_EQ(out, row.name);
    }
  }
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('f'), 0);
}

// The file is read only with a key configured; its first token gives the target name.
TEST_F(AncsLogicTest, PairedPhoneFileNeedsTheKey) {
  std::FILE* f = os::OpenFile(AncsPairedPhonePath(), "wb");
  ASSERT_NE(f, nullptr);
  // The white space in front and the words behind check that just the first token is used.
  const std::string text = "  \n" + Token(kKey, "Ann's phone", 60) + " trailing words\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // The key is still empty, so the query fails and sets no name although the file is there.
  EXPECT_FALSE(ancsQueryNameByFile());
  EXPECT_STREQ(ancs_target().name, "");
  EXPECT_FALSE(Logged("Cannot open pair file"));
  g.key = kKey;
  EXPECT_TRUE(ancsQueryNameByFile());
  EXPECT_STREQ(ancs_target().name, "Ann's phone");
  // With the key still set, a missing file now fails the query and leaves its line in the log.
  std::filesystem::remove(AncsPairedPhonePath());
  EXPECT_FALSE(ancsQueryNameByFile());
  EXPECT_TRUE(Logged("Cannot open pair file"));
}

// ----- Finding the phone -------------------------------------------------------------------------

TEST_F(AncsLogicTest, SearchTakesOnlyTheLeDeviceWithTheExactName) {
  // The times add up from two parts: 500 ms for the pause after the cancel and 1000 ms for a name
  // read that gets no answer. "No answer, the file" costs both, 1500. A read that fails at once
  // with no file behind it costs nothing, since no search starts.
  struct Row {
    const char* what;
    bool hfp;
    bool answers;
    UINT16 name_status;
    const char* phone_name;
    bool file;  // a paired-phone file naming "Bob's phone", with the key
    std::vector<Result> results;
    std::string status;
    std::vector<std::string> sent;
    // One search is enough when the phone is found; otherwise 30 are made before the status
    // becomes 4. With no name to look for the status is 10 and none is made.
    int searches;
    uint64_t ms;  // virtual time taken
  } rows[] = {
      {"the name from the phone", true, true, 0, "Ann's phone", false, {{"Ann's phone", 2}}, "3 0",
       {"CMD=BT_GATT_SCAN;KEY=11:22:33:44:55:66"}, 1, 500},
      {"letter case differs", true, true, 0, "Ann's phone", false, {{"ann's phone", 2}}, "4 0", {}, 30, 500},
      {"right name, BR/EDR only", true, true, 0, "Ann's phone", false, {{"Ann's phone", 1}}, "4 0", {}, 30, 500},
      {"right name, dual mode", true, true, 0, "Ann's phone", false, {{"Ann's phone", 3}}, "4 0", {}, 30, 500},
      {"a longer name", true, true, 0, "Ann's phone", false, {{"Ann's phone 2", 2}}, "4 0", {}, 30, 500},
      {"the second result", true, true, 0, "Ann's phone", false, {{nullptr, 2}, {"Ann's phone", 2}}, "3 0",
       {"CMD=BT_GATT_SCAN;KEY=11:22:33:44:55:66"}, 1, 500},
      {"no answer, no file", true, false, 0, "", false, {{"Ann's phone", 2}}, "10 0", {}, 0, 1000},
      {"no answer, the file", true, false, 0, "", true, {{"Bob's phone", 2}}, "3 0",
       {"CMD=BT_GATT_SCAN;KEY=11:22:33:44:55:66"}, 1, 1500},
      {"a failed read is no name", true, true, BTM_REMOTE_NAME_FAILED, "", false, {{nullptr, 2}}, "10 0", {}, 0, 0},
      {"an empty name is no name", true, true, 0, "", false, {{nullptr, 2}}, "10 0", {}, 0, 0},
      {"a failed read with bytes in it", true, true, BTM_REMOTE_NAME_FAILED, "Ann's phone", false,
       {{"Ann's phone", 2}}, "10 0", {}, 0, 0},
      {"no hands-free link: the file", false, false, 0, "", true, {{"Bob's phone", 2}}, "3 0",
       {"CMD=BT_GATT_SCAN;KEY=11:22:33:44:55:66"}, 1, 500},
      {"nothing at all", false, false, 0, "", false, {}, "10 0", {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g.hfp_open = row.hfp;
    g.name_answers = row.answers;
    g.name_status = row.name_status;
    g.phone_name = row.phone_name;
    g.results = row.results;
    g.key = row.file ? kKey : "";
    if (row.file) {
      std::FILE* f = os::OpenFile(AncsPairedPhonePath(), "wb");
      const std::string token = Token(kKey, "Bob's phone", 60);
      std::fwrite(token.data(), 1, token.size(), f);
      std::fclose(f);
    } else {
      // The directory lasts for the whole test, so a file from an earlier row has to go.
      std::filesystem::remove(AncsPairedPhonePath());
    }
    // A stale name must not be searched for: the rows without a name expect status 10 and no
    // searches in spite of it.
    ancs_set_target_name("left over");
    bool found = false;
    EXPECT_EQ(OnClock([&] { found = ancsServerTriggerSearch(); }), row.ms);
    EXPECT_EQ(found, row.status == "3 0");
    EXPECT_EQ(Status(), row.status);
    EXPECT_EQ(Sent(), row.sent);
    int searches = 0;
    for (const std::string& c : Calls()) {
      // The cancel and the name read are recorded too, so only lines that begin with "search" are
      // counted.
      if (c.rfind("search", 0) == 0) {
        EXPECT_EQ(c, "search mode=16 duration=1");
        ++searches;
      }
    }
    EXPECT_EQ(searches, row.searches);
    const BD_ADDR zero = {};
    // A failed attempt has to leave the address zero. After a success it is cleared by hand below,
    // so the next row cannot pass on this row's address.
    EXPECT_EQ(bdaddr_cmp(ancs_target().bd_addr, found ? kPhone : zero), 0);
    ancs_set_target_addr(zero);
  }
}

// The task skips while an attempt runs, and holds the task thread until the connection attempt
// ends or 60 s have passed.
TEST_F(AncsLogicTest, TaskHoldsTheThreadUntilTheAttemptEnds) {
  g.hfp_open = g.name_answers = true;
  g.phone_name = "Ann's phone";
  g.results = {{"Ann's phone", 2}};
  // Puts the status to one that lets the task start. The successful run leaves it at 3, and that
  // is what makes the second run below return at once.
  WriteAncsStatus(ANCS_STATUS_SCAN, 0);
  // No link event comes, so the task uses up the whole connection wait after the cancel pause.
  EXPECT_EQ(OnClock(ProcessAncsTaskEvent), kAncsSearchCancelPauseMs + kAncsConnectionWaitMs);
  EXPECT_EQ(Status(), "3 0");
  Calls();
  EXPECT_EQ(OnClock(ProcessAncsTaskEvent), 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{});

  WriteAncsStatus(ANCS_STATUS_SCAN, 0);
  // Discards the message of the first run, so the later check sees just the second one.
  Sent();
  const uint64_t start = clock_.NowMs();
  // The steps of OnClock written out, because the test has to stop in the middle of the task and
  // send an event while it is waiting.
  const uint64_t ticket = clock_.AddParticipant();
  std::thread task([ticket] {
    os::BindParticipant(ticket);
    ProcessAncsTaskEvent();
    os::EndParticipant(ticket, nullptr);
  });
  clock_.AwaitQuiet();
  clock_.StepWhenQuiet();  // the pause after the first cancel
  clock_.AwaitQuiet();
  // The next deadline lies one full connection wait after the pause, so the thread is known to be
  // in that wait before the event is sent.
  EXPECT_EQ(clock_.NextDeadline(), start + kAncsSearchCancelPauseMs + kAncsConnectionWaitMs);
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_SCAN;KEY=11:22:33:44:55:66"});
  ProfileEvent(BTAPP_GATTC_PROFILE_ANCS_CLOSE_EVT);
  task.join();
  // Just the pause has passed: the close event ended the wait and no part of the 60 s was used.
  EXPECT_EQ(clock_.NowMs() - start, kAncsSearchCancelPauseMs);
  EXPECT_EQ(Calls().back(), "close acl");
}

// ----- Link callbacks ----------------------------------------------------------------------------

TEST_F(AncsLogicTest, PasskeyIsSentOnceAfterTheServiceIsExplored) {
  ancs_set_target_addr(kPhone);
  // The service has not been explored yet, so the passkey goes to the status file at once while
  // its message is held back.
  ValueRecord(BTA_DM_BLE_NC_REQ_EVT, 123456);
  EXPECT_EQ(Status(), "22 123456");
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  ProfileEvent(BTAPP_GATTC_PROFILE_ANCS_WALK_DONE_EVT);
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=123456"});
  // Nothing is held now, so nothing is sent, but the service stays marked as explored. That lets
  // 654321 out at once, and sending it uses up the mark, which is why 111 is held again below.
  ProfileEvent(BTAPP_GATTC_PROFILE_ANCS_WALK_DONE_EVT);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  // Explored before: sent at once, and only once.
  ValueRecord(BTA_DM_BLE_PASSKEY_NOTIF_EVT, 654321);
  EXPECT_EQ(Status(), "17 654321");
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=654321"});
  // A held passkey is dropped when a link opens.
  ValueRecord(BTA_DM_BLE_NC_REQ_EVT, 111);
  ProfileEvent(BTAPP_GATTC_PROFILE_ANCS_OPEN_EVT);
  EXPECT_EQ(Status(), "5 0");
  ProfileEvent(BTAPP_GATTC_PROFILE_ANCS_WALK_DONE_EVT);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  // A write failing with 133: the status error only while no passkey is held.
  ProfileEvent(BTAPP_GATTC_PROFILE_WRITE_FAIL_133_EVT);
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_EVENT;EVENT=GATT_STATSU_ERROR"});
  // The last exploration left its mark with no passkey to send. Without clearing it, 222 would go
  // out immediately instead of being held for the next check.
  AncsClearDiscoveryComplete();
  ValueRecord(BTA_DM_BLE_NC_REQ_EVT, 222);
  ProfileEvent(BTAPP_GATTC_PROFILE_WRITE_FAIL_133_EVT);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  // The passkeys were sent over the pipe, but they must not appear in the log.
  EXPECT_FALSE(Logged("123456"));
  EXPECT_FALSE(Logged("654321"));
}

TEST_F(AncsLogicTest, AuthenticationAndLinkEvents) {
  const BD_ADDR zero = {};
  ancs_set_target_addr(kPhone);
  // The target is kPhone, so the result for another address must change nothing; not even a status
  // file is created.
  DmEvent(BTA_DM_AUTH_CMPL_EVT, kOther, 1);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(Status(), "<missing>");
  DmEvent(BTA_DM_AUTH_CMPL_EVT, kPhone, 1);
  EXPECT_EQ(Status(), "7 0");
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=TRUE"});
  EXPECT_EQ(Calls(), std::vector<std::string>{});
  // A zero timeout just reads the state. Success must leave the task waiting, while the failure
  // below releases it.
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kTimeout);
  // A failure asks for a fresh bond first and then drops the link, besides reporting the result as
  // false.
  DmEvent(BTA_DM_AUTH_CMPL_EVT, kPhone, 0);
  EXPECT_EQ(Status(), "8 0");
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=FALSE"});
  EXPECT_EQ(Calls(), (std::vector<std::string>{"force bond", "disconnect"}));
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kSignalled);

  // Another device's link: nothing, the target kept.
  DmEvent(BTA_DM_LINK_DOWN_EVT, kOther, 0);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(bdaddr_cmp(ancs_target().bd_addr, kPhone), 0);
  // The phone's: the message, the target forgotten, the sender pipe restarted.
  DmEvent(BTA_DM_LINK_DOWN_EVT, kPhone, 0);
  // Written before the client is let go (whether the client read it before the pipe ended is the
  // pipe's business: a disconnect drops what is unread).
  while (!Logged("Send result: CMD=BT_GATT_EVENT;EVENT=GATT_DISCONNECTED result.size: 41, num_of_write_bytes: 41")) {
    std::this_thread::yield();
  }
  // The loop accepts an empty list as well; that the message was written is already proved by the
  // log line with its 41 bytes.
  for (const std::string& m : ReadToEnd()) EXPECT_EQ(m, "CMD=BT_GATT_EVENT;EVENT=GATT_DISCONNECTED");
  EXPECT_EQ(bdaddr_cmp(ancs_target().bd_addr, zero), 0);
  Reconnect();

  // An open that fails: status 6, the link dropped, the target forgotten, the pipe restarted.
  ancs_set_target_addr(kPhone);
  ProfileEvent(BTAPP_GATTC_PROFILE_ANCS_OPEN_FAIL_EVT);
  EXPECT_EQ(Status(), "6 0");
  EXPECT_EQ(Calls(), std::vector<std::string>{"disconnect"});
  // Unlike a lost link, a failed open sends no message before the pipe ends.
  EXPECT_EQ(ReadToEnd(), std::vector<std::string>{});
  Reconnect();
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(bdaddr_cmp(ancs_target().bd_addr, zero), 0);
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kSignalled);
}

// ----- Configuration -----------------------------------------------------------------------------

TEST_F(AncsLogicTest, ConfigurationSequences) {
  ancs_set_target_addr(kPhone);
  g.settings_answer = "{\"msg_type\":\"filters\",\"metadata\":[]}";
  bool ok = false;
  // Zero virtual time, since each recorder answers within its call. The && runs the second part
  // only after the first has succeeded.
  EXPECT_EQ(OnClock([&] { ok = cfgRuxSettingService() && cfgAncsService(); }), 0u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"mtu 143", "rux register", "rux cfg",
                                               "rux write 27 1.2.3.4#Corvane desk of th", "ancs cfg 2",
                                               "ancs cfg 1"}));
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS={\"msg_type\":\"filters\",\"metadata\":[]}"});
  // The text was both forwarded as it came and kept as the current filter.
  EXPECT_EQ(AncsFilterText(), "{\"msg_type\":\"filters\",\"metadata\":[]}");

  // No settings service: 5 s lost, a fresh bond next time, the notification service still set up.
  g.has_rux = false;
  EXPECT_EQ(OnClock([&] { ok = cfgRuxSettingService() && cfgAncsService(); }), kRuxWriteWaitMs);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"mtu 143", "rux register", "rux cfg", "force bond", "ancs cfg 2",
                                               "ancs cfg 1"}));
  // No settings answer: 10 s waited, still a success.
  g.has_rux = true;
  g.settings_answer.clear();
  EXPECT_EQ(OnClock([&] { ok = cfgRuxSettingService(); }), kRuxSettingsWaitMs);
  EXPECT_TRUE(ok);
  Calls();
  // No link: nothing asked.
  g.connected = false;
  // The || makes sure both functions are tried, as each of them has to refuse on its own.
  EXPECT_EQ(OnClock([&] { ok = cfgRuxSettingService() || cfgAncsService(); }), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Calls(), std::vector<std::string>{});
  // The descriptor writes unanswered: the data source's costs a fresh bond, the notification
  // source's does not.
  g.connected = true;
  // Static, so that the lambda below can use it without a capture. The separate assignment sets it
  // again if the test is repeated in one process.
  static int limit;
  limit = 0;
  ancs_seam.ancs_cfg = [](const BD_ADDR, int type) {
    Call("ancs cfg " + std::to_string(type));
    // The number of writes that still get an answer: with 0 the data source's write already waits
    // in vain, with 1 only the notification source's does.
    if (limit-- > 0) ProfileEvent(BTAPP_GATTC_PROFILE_CCC_WRITTEN_EVT);
  };
  EXPECT_EQ(OnClock([&] { ok = cfgAncsService(); }), kAncsDescrWaitMs);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ancs cfg 2", "force bond"}));
  limit = 1;
  EXPECT_EQ(OnClock([&] { ok = cfgAncsService(); }), kAncsDescrWaitMs);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ancs cfg 2", "ancs cfg 1"}));
  // A signal left over from an earlier step is not taken for the answer.
  ProfileEvent(BTAPP_GATTC_PROFILE_MTU_EVT);
  // This recorder gives no answer, so the full wait shows that the signal raised just before was
  // cleared ahead of the request.
  ancs_seam.ruxs_config_mtu = [](const BD_ADDR, UINT16) { Call("mtu"); };
  EXPECT_EQ(OnClock([&] { ok = cfgRuxSettingService(); }), kRuxMtuWaitMs);
  EXPECT_FALSE(ok);
}

// ----- Receivers ---------------------------------------------------------------------------------

Bytes Reply(const std::vector<std::pair<UINT8, std::string>>& attrs) {
  Bytes r = {0x00, 0x07, 0x00, 0x00, 0x00};
  for (const auto& a : attrs) {
    r.push_back(a.first);
    r.push_back(static_cast<UINT8>(a.second.size() & 0xFF));
    r.push_back(static_cast<UINT8>(a.second.size() >> 8));
    r.insert(r.end(), a.second.begin(), a.second.end());
  }
  return r;
}
// The app part is plain text here, and its high length byte is fixed at zero, so it must stay
// below 256 bytes.
Bytes Record(const Bytes& reply, const std::string& app = "") {
  Bytes r = {static_cast<UINT8>(reply.size() & 0xFF), static_cast<UINT8>(reply.size() >> 8)};
  r.insert(r.end(), reply.begin(), reply.end());
  r.push_back(static_cast<UINT8>(app.size()));
  r.push_back(0);
  r.insert(r.end(), app.begin(), app.end());
  return r;
}
// All six attributes, though the expected messages carry just four: 0, 1, 3 and 5 go out as
// ATTRIBUTE0 to ATTRIBUTE3, while "sub" and "12" must not appear.
std::vector<std::pair<UINT8, std::string>> Sms(const std::string& app, const std::string& title) {
  return {{0, app}, {1, title}, {2, "sub"}, {3, "See you at 8"}, {4, "12"}, {5, "20261216T080000"}};
}

TEST_F(AncsLogicTest, ReplyRecordsToMessages) {
  const std::string data = "CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=";
  Bytes past = Reply(Sms("com.apple.MobileSMS", "Ann"));
  past[past.size() - 17] = 16;  // the date's length one past the reply
  Bytes truncated_record = Record(Reply(Sms("com.apple.MobileSMS", "Ann")));
  // Takes off the 2 bytes of the empty app part and the last 8 of the reply, so the length in
  // front promises more than the record holds.
  truncated_record.resize(truncated_record.size() - 10);
  // A known identifier matches as a prefix: ".extra" after it is accepted, one character less is
  // not. A call sends no message but passes its title to the contact callback. Malformed records
  // must give neither.
  struct Row {
    const char* what;
    Bytes record;
    std::vector<std::string> sent;
    std::string contact;
  } rows[] = {
      {"SMS", Record(Reply(Sms("com.apple.MobileSMS", "Ann")), "com.apple.MobileSMS"),
       {data + "com.apple.MobileSMS;ATTRIBUTE1=Ann;ATTRIBUTE2=See you at 8;ATTRIBUTE3=20261216T080000"}, ""},
      {"prefix match", Record(Reply(Sms("com.apple.MobileSMS.extra", "Ann"))),
       {data + "com.apple.MobileSMS.extra;ATTRIBUTE1=Ann;ATTRIBUTE2=See you at 8;ATTRIBUTE3=20261216T080000"}, ""},
      {"calendar", Record(Reply({{0, "com.apple.mobilecal"}, {1, "Meeting"}})),
       {data + "com.apple.mobilecal;ATTRIBUTE1=Meeting;ATTRIBUTE2=;ATTRIBUTE3="}, ""},
      {"reminders", Record(Reply({{0, "com.apple.reminders"}, {1, "Milk"}, {2, ""}, {3, "2 l"}})),
       {data + "com.apple.reminders;ATTRIBUTE1=Milk;ATTRIBUTE2=2 l;ATTRIBUTE3="}, ""},
      {"text with ; and = as it came", Record(Reply(Sms("com.apple.MobileSMS", "a;b=c%s"))),
       {data + "com.apple.MobileSMS;ATTRIBUTE1=a;b=c%s;ATTRIBUTE2=See you at 8;ATTRIBUTE3=20261216T080000"}, ""},
      {"shorter than a known id", Record(Reply(Sms("com.apple.MobileSM", "Ann"))), {}, ""},
      {"app store", Record(Reply(Sms("com.apple.AppStore", "Ann"))), {}, ""},
      {"another app", Record(Reply(Sms("com.example.chat", "Ann"))), {}, ""},
      {"a call", Record(Reply({{0, "com.apple.mobilephone"}, {1, "Ann"}})), {}, "Ann"},
      {"a call without a title", Record(Reply({{0, "com.apple.mobilephone"}, {1, ""}})), {}, ""},
      {"no app id", Record(Reply({{0, ""}, {1, "Ann"}})), {}, ""},
      {"attribute past the reply", Record(past), {}, ""},
      {"reply past the record", truncated_record, {}, ""},
      {"no attributes", Record(Reply({})), {}, ""},
      {"a bare header", Bytes{3, 0, 0, 1, 2}, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      // Cleared for each row; otherwise the name from the call row would still be there for the
      // rows after it.
      std::lock_guard<os::Mutex> lock(g.mu);
      g.contact.clear();
    }
    DataParserCallback(row.record.data(), row.record.size());
    EXPECT_EQ(Sent(), row.sent);
    // Locked only after Sent(), because sending writes a log line and the log observer takes the
    // same mutex.
    std::lock_guard<os::Mutex> lock(g.mu);
    EXPECT_EQ(g.contact, row.contact);
  }
}

TEST_F(AncsLogicTest, SettingsRecordsToActions) {
  const std::string disconnect = kRuxDisconnectRequest;
  const std::string prefix = "CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=";
  const std::string filters = "{\"msg_type\":\"filters\",\"metadata\":[{\"sms\":false}]}";
  // Pins the length that the "one character short" row depends on: 59 characters must not be taken
  // for the request.
  EXPECT_EQ(disconnect.size(), 60u);
  EXPECT_EQ(std::string(kAncsDefaultFilter).size(), 85u);
  // The default applies until the first text with filters arrives, and the rows before that one
  // expect it unchanged.
  EXPECT_EQ(AncsFilterText(), kAncsDefaultFilter);
  // The filter and the count of link drops carry over from row to row, so the order of the rows
  // matters. Any text of two bytes or more is forwarded up to its first zero byte; single bytes
  // and empty records are not.
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> sent;
    std::string filter;
    int disconnects;  // in all so far
  } rows[] = {
      {"the disconnect request", disconnect, {prefix + disconnect}, kAncsDefaultFilter, 1},
      {"with text after it", disconnect + ",more", {prefix + disconnect + ",more"}, kAncsDefaultFilter, 2},
      {"one character short", disconnect.substr(0, 59), {prefix + disconnect.substr(0, 59)}, kAncsDefaultFilter, 2},
      {"filters", filters, {prefix + filters}, filters, 2},
      {"other text", "hi", {prefix + "hi"}, filters, 2},
      {"text up to a zero byte", std::string("ab\0cd", 5), {prefix + "ab"}, filters, 2},
      {"one byte 9: a write completion", "\x09", {}, filters, 2},
      {"one other byte", "x", {}, filters, 2},
      {"nothing", "", {}, filters, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RuxText(row.text);
    EXPECT_EQ(Sent(), row.sent);
    EXPECT_EQ(AncsFilterText(), row.filter);
    // The link drop runs on a thread of its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g.disconnects < row.disconnects && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // For a row that must not drop the link, an extra drop could still come later than this; the
    // count after the worker has ended, below, settles it.
    EXPECT_EQ(g.disconnects, row.disconnects);
  }
  // A length past the record's buffer is dropped.
  UINT8 record[RUXS_RECORD_SIZE];
  // Filled without a single zero byte, so the announced length of 255 is all that speaks for the
  // text's end.
  std::memset(record, 'a', sizeof record);
  record[0] = 0xFF;
  record[1] = 0x00;
  RuxSettingDataCallback(record);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_TRUE(Logged("setting data size is larger than buffer size"));
  ancs_logic_reset();  // ends the worker that drops the links
  // With the worker gone the count is final: the two rows with the full request dropped the link,
  // and no other did.
  EXPECT_EQ(g.disconnects, 2);
  EXPECT_EQ(AncsFilterText(), kAncsDefaultFilter);
}

}  // namespace
