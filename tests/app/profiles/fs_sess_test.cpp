// The reliable-session store: kept in the device-database block through its real NV save and load,
// expiry on a fake clock, resuming an interrupted file, the step back after a repeated packet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/profiles/btapp_fs.h"
#include "stack/hci/nv_store.h"
#include "tests/support/files.h"
#include "tests/app/profiles/fs_fixture.h"

namespace {

using namespace profilestest;

// Sessions are taken through open, suspend, restart and resume, with the call-outs run in the BTU
// task and the restart imitated by loading the device database again. The records are compared
// byte for byte between memory and the NV item, which share one layout. Time is g_now, in seconds,
// so a timeout is reached by adding to it. Fresh starts each scenario, and earlier answers are
// drained so that a check sees those of the last step.
constexpr size_t kSessOffset = 25648;
// Fifteen records of 664 bytes make 9960, so the sessions run from 25648 to 35608 within the
// 35632-byte item.
constexpr size_t kSessBytes = 15 * 664;

UINT64 g_now = 0;
UINT64 FakeNow() { return g_now; }

class FsSessTest : public FsFixture {
 public:
  void BeforeStart() override {
    FsFixture::BeforeStart();
    g_now = 1000000;
    btapp_fs_now = FakeNow;
  }

  // Peers differ in the last address byte alone, so peer_addr[5] tells whose record it is.
  static void Peer(BD_ADDR a, UINT8 n) {
    const BD_ADDR addr = {0x00, 0x1B, 0xDC, 0x40, 0x52, n};
    bdaddr_copy(a, addr);
  }
  static std::vector<UINT8> Info(UINT8 n) { return std::vector<UINT8>(BTA_FS_SESS_INFO_LEN, n); }

  // A new session of peer n, its folder "fts".
  void Open(UINT8 n, UINT8 app = kApp) {
    BD_ADDR peer;
    Peer(peer, n);
    const std::vector<UINT8> info = Info(n);
    char folder[BTA_FS_MAX_PATH + 1];
    std::snprintf(folder, sizeof folder, "%s", Path("fts").c_str());
    InBtu([&] { bta_fs_co_session_info(peer, info.data(), 1, BTUI_FS_SESS_ACTIVE, folder, nullptr, app); });
  }
  // Leaves ssn 3 in the session, which a later resume answer reports. When p_offset is given, it
  // receives the position reached in the open file.
  void Suspend(UINT8 n, UINT32 timeout, UINT32* p_offset = nullptr) {
    BD_ADDR peer;
    Peer(peer, n);
    const std::vector<UINT8> info = Info(n);
    InBtu([&] { bta_fs_co_suspend(peer, info.data(), 3, &timeout, p_offset, 0x22, kApp); });
  }
  // Back after a restart: the suspended session of peer n is taken up again by its session id.
  void Resume(UINT8 n) {
    BD_ADDR peer;
    Peer(peer, n);
    const std::vector<UINT8> info = Info(n);
    // Goes in empty and comes back holding the folder given at the open, which shows that the
    // stored record was found.
    char folder[BTA_FS_MAX_PATH + 1] = "";
    InBtu([&] { bta_fs_co_session_info(peer, info.data(), 3, BTUI_FS_SESS_ACTIVE, folder, nullptr, kApp); });
    EXPECT_EQ(std::string(folder), Path("fts"));
  }
  // Reads the whole item and cuts out the session part, so the result can be compared directly
  // with MemorySessions.
  static std::vector<UINT8> StoredSessions() {
    std::vector<UINT8> item(35632);
    EXPECT_GE(nv_store_read_item(BTUI_NV_DEVICE_DB, 0, 0, static_cast<UINT16>(item.size()), item.data()), 0);
    return std::vector<UINT8>(item.begin() + kSessOffset, item.begin() + kSessOffset + kSessBytes);
  }
  static std::vector<UINT8> MemorySessions() {
    const auto* p = reinterpret_cast<const UINT8*>(btui_get_suspended_sessions());
    return std::vector<UINT8>(p, p + kSessBytes);
  }
  // Replaces the records in memory with what NV holds, so whatever was not saved is lost as in a
  // restart.
  void Reload() {
    OnApp([] { btapp_dm_data_init(); });
  }
};

TEST_F(FsSessTest, TheStoreSurvivesTheDeviceDatabaseSaveAndLoadAndASixteenthPeerStillTransfers) {
  Fresh();
  Put("fts\\a.txt", std::string(300, 'a'));
  for (UINT8 n = 1; n <= 15; ++n) Open(n);
  for (UINT8 n = 1; n <= 7; ++n) Suspend(n, 600);  // suspends the first active one each time
  // Cleared so that the count below covers the sixteenth open alone.
  btatest::TraceRecorder::Clear();
  Open(16);
  EXPECT_EQ(btatest::TraceRecorder::Count("bta_fs_co_alloc_sess_cb out of control blocks"), 1);
  // The sixteenth peer's transfer works without a record of its own.
  OpenForRead("fts\\a.txt", 16);
  ASSERT_GE(fd_, 0);
  UINT8 buf[300];
  InBtu([&] { bta_fs_co_read(fd_, buf, 300, kReadEvt, 1, 16); });
  EXPECT_EQ(Answers(), std::vector<std::string>{"read 0 n 300 fd"});
  InBtu([&] { bta_fs_co_close(fd_, 16); });

  const std::vector<UINT8> saved = MemorySessions();
  // No save is requested by the test: the session calls must have written their changes to NV
  // themselves.
  EXPECT_EQ(StoredSessions(), saved);
  Reload();
  const std::vector<UINT8> loaded = MemorySessions();
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    const tBTUI_FS_SESS_REC& r = btui_get_suspended_sessions()[i];
    EXPECT_EQ(r.state, BTUI_FS_SESS_SUSPENDED);  // active before the restart: suspended now
    EXPECT_EQ(r.peer_addr[5], i + 1);
    // Byte 661 of a record is its state, the one byte the load may change. For i = 2 the record is
    // bytes 1328 to 1991 and its state is byte 1989.
    std::vector<UINT8> want(saved.begin() + i * 664, saved.begin() + (i + 1) * 664);
    want[661] = BTUI_FS_SESS_SUSPENDED;
    EXPECT_EQ(std::vector<UINT8>(loaded.begin() + i * 664, loaded.begin() + (i + 1) * 664), want);
  }
  // The load also writes the changed states back, otherwise sessions 8 to 15 would still be stored
  // as active.
  EXPECT_EQ(StoredSessions(), loaded);
}

TEST_F(FsSessTest, ASuspendedSessionExpiresItsTimeoutInSecondsAfterTheSuspend) {
  struct Row {
    UINT32 timeout;
    UINT64 after;
    UINT8 left;
  };
  // A timeout of 60 still holds at 59 seconds and is over at exactly 60. With 0xFFFFFFFF the
  // session outlasts 3153600000 seconds; an expiry time summed in 32 bits would wrap to 999999 and
  // be over at once. The u suffix matters, as that product does not fit a signed int.
  const Row rows[] = {{60, 59, 1}, {60, 60, 0}, {0xFFFFFFFF, 100u * 365 * 86400, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.timeout);
    SCOPED_TRACE(row.after);
    Fresh();
    g_now = 1000000;
    Open(1);
    Suspend(1, row.timeout);
    g_now += row.after;
    // Not a possible count with 15 records, so a call that sets nothing fails the check.
    UINT8 left = 99;
    InBtu([&] { left = bta_fs_co_num_suspended_session(kApp); });
    EXPECT_EQ(left, row.left);
    InBtu([&] { bta_fs_co_resume(kResumeEvt, kApp); });
    // A live session reports timeout ffffffff even with one second left, and the ssn from the
    // suspend. An expired one gives status 1 with null pointers and zeros.
    EXPECT_EQ(Answers(), std::vector<std::string>{row.left ? "resume 0 addr yes info yes timeout ffffffff offset 0 ssn 3"
                                                            : "resume 1 addr no info no timeout 0 offset 0 ssn 0"});
    // Expiry is saved too: the state byte of the first record is 0 in NV, not just in memory.
    EXPECT_EQ(StoredSessions()[661], row.left ? BTUI_FS_SESS_SUSPENDED : 0);
  }
}

TEST_F(FsSessTest, AnInterruptedReadResumesAtItsOffsetClampedToTheFile) {
  struct Row {
    UINT32 offset;  // asked for; 0: the stored one
    std::string want;
  };
  // The file has 1000 bytes and 400 were read before the break. Offset 0 continues at 400, 700 is
  // taken as asked, and 5000 is cut to the end, 1000.
  const Row rows[] = {{0, "resume_op 0 size 1000 fd @400"},
                      {700, "resume_op 0 size 1000 fd @700"},
                      {5000, "resume_op 0 size 1000 fd @1000"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    Fresh();
    std::string body;
    for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
    Put("fts\\a.txt", body);
    Open(1);
    OpenForRead("fts\\a.txt");
    UINT8 buf[400];
    InBtu([&] { bta_fs_co_read(fd_, buf, 400, kReadEvt, 2, kApp); });
    UINT32 offset = 0;
    Suspend(1, 600, &offset);
    EXPECT_EQ(offset, 400u);
    // Closing after the suspend must not erase the file and offset kept in the suspended session.
    InBtu([&] { bta_fs_co_close(fd_, kApp); });
    Reload();
    // Drops the answers of the open phase, so that the resumed operation's answer is the one left.
    Answers();
    Resume(1);
    InBtu([&] { bta_fs_co_resume_op(row.offset, kResumeOpEvt, kApp); });
    const std::vector<Caught> c = Take();
    ASSERT_EQ(c.size(), 1u);
    const auto m = As<tBTA_FS_CI_RESUME_OP_EVT>(c[0]);
    const char* path = reinterpret_cast<const char*>(c[0].bytes.data() + sizeof m);
    EXPECT_EQ(std::string(path), Path("fts\\a.txt"));
    ASSERT_GE(m.fd, 0);
    // Moving by 0 from the current position (origin 1) returns the position without changing it.
    const INT32 pos = bta_fs_co_seek(m.fd, 0, 1, kApp);
    // The text is cut behind " fd" because the path that follows depends on the temporary folder;
    // the position takes its place.
    std::string got = Describe(c[0]).substr(0, Describe(c[0]).find(" fd") + 3) + " @" + std::to_string(pos);
    EXPECT_EQ(got, row.want);
    InBtu([&] { bta_fs_co_close(m.fd, kApp); });
  }
  // A session without an open file has nothing to resume.
  Fresh();
  Open(1);
  InBtu([&] { bta_fs_co_resume_op(0, kResumeOpEvt, kApp); });
  EXPECT_EQ(Answers(), std::vector<std::string>{"resume_op 9 size 0 fd -1 "});
}

TEST_F(FsSessTest, AnInterruptedWriteKeepsItsTemporaryUntilResumedOrExpired) {
  for (bool resumed : {true, false}) {
    SCOPED_TRACE(resumed);
    Fresh();
    g_now = 1000000;
    Folder("fts");
    Put("fts\\f.bin", "old");
    Open(1);
    InBtu([&] {
      // Despite the truncate flag the existing file stays intact: the bytes go to a "~cv~"
      // temporary beside it until the transfer completes.
      bta_fs_co_open(Path("fts\\f.bin").c_str(), BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0, kOpenEvt, kApp);
    });
    const int fd = OpenedFd();
    ASSERT_GE(fd, 0);
    const std::string body(5000, 'w');
    InBtu([&] { bta_fs_co_write(fd, reinterpret_cast<const UINT8*>(body.data()), 3000, kWriteEvt, 2, kApp); });
    Suspend(1, 60);
    InBtu([&] { bta_fs_co_close(fd, kApp); });
    EXPECT_EQ(Get("fts\\f.bin"), "old");
    // The tilde sorts after the letters, so the temporary is listed last.
    EXPECT_EQ(FolderNames("fts"), "f.bin,~cv~f.bin");
    Reload();
    Answers();
    if (!resumed) {
      g_now += 60;
      UINT8 left = 99;
      // Asking for the count is what triggers the expiry here, and it removes the temporary while
      // the old file stays.
      InBtu([&] { left = bta_fs_co_num_suspended_session(kApp); });
      EXPECT_EQ(left, 0);
      EXPECT_EQ(FolderNames("fts"), "f.bin");
      EXPECT_EQ(Get("fts\\f.bin"), "old");
      continue;
    }
    Resume(1);
    InBtu([&] { bta_fs_co_resume_op(0, kResumeOpEvt, kApp); });
    const std::vector<Caught> c = Take();
    ASSERT_EQ(c.size(), 1u);
    const auto m = As<tBTA_FS_CI_RESUME_OP_EVT>(c[0]);
    // The size is that of the 3000 bytes already written, but the path names the final file, not
    // the temporary.
    EXPECT_EQ(Describe(c[0]), "resume_op 0 size 3000 fd " + Path("fts\\f.bin"));
    InBtu([&] {
      // No seek is needed: the descriptor stands at 3000, so the remaining 2000 bytes complete the
      // body. The close then puts the temporary in the place of the old file.
      bta_fs_co_write(m.fd, reinterpret_cast<const UINT8*>(body.data() + 3000), 2000, kWriteEvt, 3, kApp);
      bta_fs_co_close(m.fd, kApp);
    });
    EXPECT_EQ(Answers(), std::vector<std::string>{"write 0 fd"});
    EXPECT_EQ(Get("fts\\f.bin"), body);
    EXPECT_EQ(FolderNames("fts"), "f.bin");
  }
}

TEST_F(FsSessTest, StoredPathsStayInTheProgramFolder) {
  Fresh();
  testsupport::TempFolder outside("fs-outside");
  const std::string outside_temp = outside.File("~cv~x.bin");
  Put("fts\\~cv~f.bin", "partial");
  // The outside file really exists, so both its survival and the refused reopen below come from
  // where it lies.
  std::FILE* f = std::fopen(outside_temp.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Two sessions being resumed when the service stopped: dropped at the load, with their temporaries
  // if they are the program folder's.
  OnApp([&] {
    // The records are filled in directly, as the call-outs offer this test no way to stop in the
    // middle of a resume.
    tBTUI_FS_SESS_REC* recs = btui_get_suspended_sessions();
    std::snprintf(recs[0].open_path, sizeof recs[0].open_path, "%s", Path("fts\\~cv~f.bin").c_str());
    std::snprintf(recs[1].open_path, sizeof recs[1].open_path, "%s", outside_temp.c_str());
    for (int i = 0; i < 2; ++i) {
      recs[i].app_id = kApp;
      recs[i].state = BTUI_FS_SESS_RESUMING;
    }
    btui_nv_store_device_db();
  });
  Reload();
  EXPECT_EQ(FolderNames("fts"), "");
  EXPECT_TRUE(os::FileExists(outside_temp));
  // A suspended record whose file lies elsewhere is not reopened.
  Open(1);
  OnApp([&] {
    tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(kApp);
    std::snprintf(r->open_path, sizeof r->open_path, "%s", outside_temp.c_str());
  });
  InBtu([&] { bta_fs_co_resume_op(0, kResumeOpEvt, kApp); });
  // The refusal has status 1 and no descriptor, and the reported path has lost the "~cv~" prefix.
  EXPECT_EQ(Answers(), std::vector<std::string>{"resume_op 1 size 0 fd -1 " + outside.File("x.bin")});
}

TEST_F(FsSessTest, ARepeatedPacketStepsTheFileBackByTheLastCount) {
  Fresh();
  Put("fts\\a.txt", "0123456789abcdefghij");
  Open(1);
  OpenForRead("fts\\a.txt");
  UINT8 buf[8] = {};
  // The reads take bytes 0 to 4 and 5 to 9, leaving the offset at 10. Ssn 5 is the current packet
  // and moves nothing; ssn 4 steps back by the last count, 5, to offset 5. The third read
  // therefore returns "56789" again and ends at 10; without the step it would return "abcde" and
  // end at 15.
  InBtu([&] {
    bta_fs_co_read(fd_, buf, 5, kReadEvt, 4, kApp);
    bta_fs_co_read(fd_, buf, 5, kReadEvt, 5, kApp);
    bta_fs_co_sess_ssn(fd_, 5, kApp);  // the same packet: nothing moves
    bta_fs_co_sess_ssn(fd_, 4, kApp);  // the peer sends ssn 4 again
    bta_fs_co_read(fd_, buf, 5, kReadEvt, 5, kApp);
  });
  Answers();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "56789");
  EXPECT_EQ(bta_fs_co_get_active_sess_cb(kApp)->offset, 10u);
  InBtu([&] { bta_fs_co_close(fd_, kApp); });
}

}  // namespace
