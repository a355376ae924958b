// The file-system call-outs on a temporary program folder, run in the BTU task as the profiles run
// them; every answer is caught as the message a profile module (id 8) receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/profiles/btapp_fs.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/app/profiles/fs_fixture.h"

namespace {

using namespace profilestest;

// Runs the file-system call-outs and two formatting helpers against a temporary folder and
// compares what they report with text written out in the tests. A test lays out files from its own
// thread, makes the calls inside InBtu, then takes the caught messages, which arrive apart from a
// call's own return value. The large table covers one status after another. The later tests take
// on what a single answer cannot show: the raw open message, a listing fetched entry by entry, and
// a written file before and after it is closed or discarded.
class FsCoTest : public FsFixture {};

// One scenario of the table. A null setup means the row needs no files, and answers lists the
// messages in arrival order, with the returned value, if there is one, last as "ret ...".
struct Row {
  const char* name;
  std::function<void(FsCoTest&)> setup;
  std::function<std::string(FsCoTest&)> call;  // run in the BTU task: a returned status, or ""
  std::vector<std::string> answers;
};

TEST_F(FsCoTest, EachCallOutAnswersWithItsStatusAndFields) {
  const Row rows[] = {
      {"read 100 of a 90-byte file, then again",
       [](FsCoTest& t) {
         t.Put("fts\\a.txt", std::string(90, 'a'));
         t.OpenForRead("fts\\a.txt");
       },
       [](FsCoTest& t) {
         UINT8 buf[100];
         // A read that gets less than it asked for answers status 4 along with the count it did
         // get: 100 asked of 90 bytes gives n 90, and the next read, already at the end, gives n 0
         // with the same status.
         bta_fs_co_read(t.fd_, buf, 100, kReadEvt, 1, kApp);
         bta_fs_co_read(t.fd_, buf, 100, kReadEvt, 2, kApp);
         return std::to_string(bta_fs_co_close(t.fd_, kApp));
       },
       {"read 4 n 90 fd", "read 4 n 0 fd", "ret 0"}},
      {"read part of a file",
       [](FsCoTest& t) {
         t.Put("fts\\a.txt", std::string(90, 'a'));
         t.OpenForRead("fts\\a.txt");
       },
       [](FsCoTest& t) {
         UINT8 buf[40];
         bta_fs_co_read(t.fd_, buf, 40, kReadEvt, 1, kApp);
         // Origin 2 counts from the end, so offset 0 returns the file size. The result is 90
         // although the read before it left the position at 40.
         const INT32 end = bta_fs_co_seek(t.fd_, 0, 2, kApp);
         bta_fs_co_close(t.fd_, kApp);
         return std::to_string(end);
       },
       {"read 0 n 40 fd", "ret 90"}},
      {"read on a closed descriptor", nullptr,
       [](FsCoTest&) {
         UINT8 buf[4];
         bta_fs_co_read(1000, buf, 4, kReadEvt, 1, kApp);
         return std::string();
       },
       {"read 1 n 0 fd"}},
      {"missing file without create", nullptr,
       [](FsCoTest& t) {
         bta_fs_co_open(t.Path("fts\\none.txt").c_str(), BTA_FS_O_RDONLY, 0, kOpenEvt, kApp);
         return std::string();
       },
       {"open 1 size 0 fd -1"}},
      {"exclusive create of an existing file", [](FsCoTest& t) { t.Put("fts\\a.txt", "old"); },
       [](FsCoTest& t) {
         bta_fs_co_open(t.Path("fts\\a.txt").c_str(), BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_EXCL, 0, kOpenEvt,
                        kApp);
         return std::string();
       },
       {"open 1 size 0 fd -1"}},
      {"truncating write of a read-only file", [](FsCoTest& t) {
         t.Put("fts\\ro.txt", "old");
         os::SetReadOnly(t.Path("fts\\ro.txt"), true);
       },
       [](FsCoTest& t) {
         // The refusal has to come at the open, with status 2 and no descriptor, so a caller
         // learns it before sending any data. A name that is already taken under BTA_FS_O_EXCL
         // answers 1 instead.
         bta_fs_co_open(t.Path("fts\\ro.txt").c_str(), BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0, kOpenEvt,
                        kApp);
         return std::string();
       },
       {"open 2 size 0 fd -1"}},
      {"paths outside the program folder", [](FsCoTest& t) { t.Put("fts\\a.txt", "x"); },
       [](FsCoTest& t) {
         // This path leads back to a.txt, which exists, so the refusal comes from the ".." in it
         // and not from a missing file.
         bta_fs_co_open(t.Path("fts\\..\\fts\\a.txt").c_str(), BTA_FS_O_RDONLY, 0, kOpenEvt, kApp);
         bta_fs_co_open("/etc/hostname", BTA_FS_O_RDONLY, 0, kOpenEvt, kApp);
         // The root's name with an "x" added is a sibling folder, not a child. A check that only
         // compared the leading characters with the root would let it through.
         bta_fs_co_open((t.root_ + "x\\a.txt").c_str(), BTA_FS_O_RDONLY, 0, kOpenEvt, kApp);
         bta_fs_co_open(t.Path("fts\\~cv~a.txt").c_str(), BTA_FS_O_RDONLY, 0, kOpenEvt, kApp);
         return std::to_string(bta_fs_co_unlink(t.Path("fts\\..\\fts\\a.txt").c_str(), kApp));
       },
       {"open 1 size 0 fd -1", "open 1 size 0 fd -1", "open 1 size 0 fd -1", "open 1 size 0 fd -1", "ret 1"}},
#ifndef _WIN32
      {"paths through a link, and the link itself", [](FsCoTest& t) {
         t.Put("elsewhere\\a.txt", "x");
         t.Folder("fts");
         // The link's target also lies inside the program folder, so the row shows that going
         // through a link is refused wherever it leads.
         std::filesystem::create_directory_symlink(t.Native("elsewhere"), t.Native("fts\\lnk"));
       },
       [](FsCoTest& t) {
         bta_fs_co_open(t.Path("fts\\lnk\\a.txt").c_str(), BTA_FS_O_RDONLY, 0, kOpenEvt, kApp);
         // Asks about the link itself, with null for the folder flag. Status 1 here and 1 from the
         // unlink below make the "11", and "kept" shows that the target file survived.
         const UINT16 a = bta_fs_co_access(t.Path("fts\\lnk").c_str(), 0, nullptr, kApp);
         const UINT16 b = bta_fs_co_unlink(t.Path("fts\\lnk\\a.txt").c_str(), kApp);
         return std::to_string(a) + std::to_string(b) + (std::filesystem::exists(t.Native("elsewhere\\a.txt")) ? " kept" : " gone");
       },
       {"open 1 size 0 fd -1", "ret 11 kept"}},
#endif
      {"access of a folder, a file, a missing path", [](FsCoTest& t) { t.Put("fts\\a.txt", "x"); },
       [](FsCoTest& t) {
         // 7 is neither TRUE nor FALSE, so a flag the call left untouched would show up in the
         // text. The missing path must still set its flag to 0, giving "1/0".
         BOOLEAN dir = 7, file = 7, none = 7;
         const UINT16 a = bta_fs_co_access(t.Path("fts").c_str(), 0, &dir, kApp);
         const UINT16 b = bta_fs_co_access(t.Path("fts\\a.txt").c_str(), BTA_FS_ACC_RDWR, &file, kApp);
         const UINT16 c = bta_fs_co_access(t.Path("fts\\b.txt").c_str(), BTA_FS_ACC_READ, &none, kApp);
         char out[64];
         std::snprintf(out, sizeof out, "%d/%d %d/%d %d/%d", a, dir, b, file, c, none);
         return std::string(out);
       },
       {"ret 0/1 0/0 1/0"}},
      {"mkdir, then again", [](FsCoTest& t) { t.Folder("fts"); },
       [](FsCoTest& t) {
         const UINT16 a = bta_fs_co_mkdir(t.Path("fts\\new").c_str(), kApp);
         const UINT16 b = bta_fs_co_mkdir(t.Path("fts\\new").c_str(), kApp);
         return std::to_string(a) + std::to_string(b);
       },
       {"ret 01"}},
      {"rmdir of a non-empty folder, of an empty one, of a missing one", [](FsCoTest& t) {
         t.Put("fts\\full\\x.txt", "x");
         t.Folder("fts\\empty");
       },
       [](FsCoTest& t) {
         // The three statuses are joined into one string: 3 for the folder that still holds a
         // file, 0 for the empty one, 1 for the same folder once it is gone, hence "301".
         std::string out = std::to_string(bta_fs_co_rmdir(t.Path("fts\\full").c_str(), kApp));
         out += std::to_string(bta_fs_co_rmdir(t.Path("fts\\empty").c_str(), kApp));
         return out + std::to_string(bta_fs_co_rmdir(t.Path("fts\\empty").c_str(), kApp));
       },
       {"ret 301"}},
      {"unlink of a file, then again", [](FsCoTest& t) { t.Put("fts\\a.txt", "x"); },
       [](FsCoTest& t) {
         const std::string first = std::to_string(bta_fs_co_unlink(t.Path("fts\\a.txt").c_str(), kApp));
         return first + std::to_string(bta_fs_co_unlink(t.Path("fts\\a.txt").c_str(), kApp));
       },
       {"ret 01"}},
      {"copy of a folder, of a missing file, of a file", [](FsCoTest& t) {
         t.Folder("fts\\dir");
         t.Put("fts\\a.txt", std::string(1000, 'c'));
       },
       [](FsCoTest& t) {
         // Copying a folder answers 7 and must leave nothing behind: the returned text would gain
         // " dir2" if the target had appeared.
         bta_fs_co_copy(t.Path("fts\\dir").c_str(), t.Path("fts\\dir2").c_str(), nullptr, kActionEvt, kApp);
         bta_fs_co_copy(t.Path("fts\\b.txt").c_str(), t.Path("fts\\c.txt").c_str(), nullptr, kActionEvt, kApp);
         // The permissions are a three-byte array, and only its first byte is set here. Read
         // without write there must make the finished copy read-only, yet with all 1000 bytes in
         // it.
         const UINT8 read_only[3] = {BTA_FS_PERM_READ, 0, 0};
         bta_fs_co_copy(t.Path("fts\\a.txt").c_str(), t.Path("fts\\c.txt").c_str(), read_only, kActionEvt, kApp);
         os::FileStat st;
         const bool ro = os::PathStat(t.Path("fts\\c.txt"), &st) == os::FsError::kNone && st.read_only;
         return std::string(t.Get("fts\\c.txt") == std::string(1000, 'c') ? "same" : "differs") +
                (ro ? " read-only" : " writable") + (os::FileExists(t.Path("fts\\dir2")) ? " dir2" : "");
       },
       {"action 7", "action 1", "action 0", "ret same read-only"}},
      {"rename, then onto an existing name", [](FsCoTest& t) {
         t.Put("fts\\a.txt", "a");
         t.Put("fts\\b.txt", "b");
       },
       [](FsCoTest& t) {
         bta_fs_co_rename(t.Path("fts\\a.txt").c_str(), t.Path("fts\\c.txt").c_str(), nullptr, kActionEvt, kApp);
         // A rename does not replace an existing file. It answers 1 and both files keep their
         // contents, so b.txt still reads "b" and c.txt still reads "a", together "ba".
         bta_fs_co_rename(t.Path("fts\\c.txt").c_str(), t.Path("fts\\b.txt").c_str(), nullptr, kActionEvt, kApp);
         return t.Get("fts\\b.txt") + t.Get("fts\\c.txt");
       },
       {"action 0", "action 1", "ret ba"}},
      {"set_perms of a file both ways, of a missing file", [](FsCoTest& t) { t.Put("fts\\a.txt", "a"); },
       [](FsCoTest& t) {
         const UINT8 ro[3] = {BTA_FS_PERM_READ, 0, 0};
         const UINT8 rw[3] = {BTA_FS_PERM_READ | BTA_FS_PERM_WRITE, 0, 0};
         bta_fs_co_set_perms(t.Path("fts\\a.txt").c_str(), ro, kActionEvt, kApp);
         os::FileStat st;
         os::PathStat(t.Path("fts\\a.txt"), &st);
         const bool was_ro = st.read_only;
         bta_fs_co_set_perms(t.Path("fts\\a.txt").c_str(), rw, kActionEvt, kApp);
         os::PathStat(t.Path("fts\\a.txt"), &st);
         // A missing file answers 2 here, whereas copy and unlink answer 1 for one.
         bta_fs_co_set_perms(t.Path("fts\\b.txt").c_str(), rw, kActionEvt, kApp);
         return std::string(was_ro && !st.read_only ? "switched" : "not switched");
       },
       {"action 0", "action 0", "action 2", "ret switched"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows reuse the same names, such as fts\a.txt, so the reset has to come before the setup or
    // one row's files would decide the next row's result.
    Fresh();
    if (row.setup) row.setup(*this);
    std::string ret;
    // The lambda writes ret by reference and ret is read right after, so this relies on InBtu
    // returning only once the call has run.
    InBtu([&] { ret = row.call(*this); });
    std::vector<std::string> got = Answers();
    if (!ret.empty()) got.push_back("ret " + ret);
    EXPECT_EQ(got, row.answers);
  }
}

TEST_F(FsCoTest, TheOpenAnswerReachesTheModuleInTheBtuTask) {
  Put("test_files\\fts\\a.txt", "hello");
  const std::string path = root_ + "\\test_files\\fts\\a.txt";
  InBtu([&] { bta_fs_co_open(path.c_str(), BTA_FS_O_RDONLY, 0, kOpenEvt, kApp); });
  const std::vector<Caught> caught = Take();
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_TRUE(caught[0].in_btu);
  tBTA_FS_CI_OPEN_EVT open;
  // The message was caught as plain bytes. Copying them into a local struct gives properly aligned
  // fields, which a cast of the buffer would not promise.
  std::memcpy(&open, caught[0].bytes.data(), sizeof open);
  EXPECT_EQ(open.hdr.event, kOpenEvt);
  EXPECT_EQ(open.status, BTA_FS_CO_OK);
  EXPECT_EQ(open.file_size, 5u);
  EXPECT_GE(open.fd, 0);
  EXPECT_EQ(open.reserved, 0u);
  InBtu([&] { bta_fs_co_close(open.fd, kApp); });
}

TEST_F(FsCoTest, ListingGivesEveryEntryWithSizeModeAndCreationButNoTemporary) {
  Put("fts\\a.txt", std::string(12, 'a'));
  Put("fts\\sub\\x", "x");
  Put("fts\\ro.txt", "r");
  os::SetReadOnly(Path("fts\\ro.txt"), true);
  const int64_t before = os::UnixTimeNow();
  int fd = -1;
  InBtu([&] {
    // This file stays open for writing throughout the listing, so neither its final name nor its
    // temporary one may appear among the entries. It is discarded only after the checks.
    bta_fs_co_open(Path("fts\\new.txt").c_str(), BTA_FS_O_WRONLY | BTA_FS_O_CREAT, 0, kOpenEvt, kApp);
  });
  fd = OpenedFd();
  ASSERT_GE(fd, 0);
  std::set<std::string> entries;
  std::vector<std::string> crtimes;
  char name[BTA_FS_MAX_FILE_NAME + 1];
  tBTA_FS_DIRENTRY entry = {};
  // The entry only points at the name, so the caller supplies the buffer, with one byte beyond the
  // longest name for the terminator.
  entry.p_name = name;
  UINT16 status = BTA_FS_CO_OK;
  // Five entries and the closing answer take six calls. The limit of 20 stops a listing that never
  // ends, which then fails the check for BTA_FS_CO_EODIR below.
  for (int i = 0; i < 20 && status == BTA_FS_CO_OK; ++i) {
    InBtu([&] { bta_fs_co_getdirentry(Path("fts").c_str(), i == 0, &entry, kDirEvt, kApp); });
    const std::vector<std::string> a = Answers();
    ASSERT_EQ(a.size(), 1u);
    // Skips the four characters of "dir " to reach the status number.
    status = static_cast<UINT16>(std::stoi(a[0].substr(4)));
    if (status != BTA_FS_CO_OK) break;
    char text[400];
    std::snprintf(text, sizeof text, "%s %u %u", name, entry.filesize, entry.mode);
    entries.insert(text);
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) crtimes.push_back(entry.crtime);
  }
  EXPECT_EQ(status, BTA_FS_CO_EODIR);
  // Each text is name, size and mode: 2 for a folder, 1 for a read-only file, 0 for an ordinary
  // one. A set is used because the order of a listing is not part of the check.
  const std::set<std::string> want = {". 0 2", ".. 0 2", "a.txt 12 0", "sub 0 2", "ro.txt 1 1"};
  EXPECT_EQ(entries, want);  // new.txt is still a temporary and not listed
  // Created today, in UTC, in the listing's form.
  const int64_t start_of_day = before - before % 86400;
  // Only the date is compared, as the time of day is not known exactly. A clock of 1709251199
  // rounds down to 1709164800 and gives "20240229T", the nine characters compared below.
  char today[16];
  const tBTA_CO_TM* tm = bta_co_gmtime(&start_of_day);
  std::snprintf(today, sizeof today, "%04d%02d%02dT", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
  for (const std::string& c : crtimes) {
    EXPECT_EQ(c.size(), 16u) << c;
    EXPECT_EQ(c.substr(0, 9), today) << c;
    EXPECT_EQ(c.back(), 'Z');
  }
  InBtu([&] { bta_fs_co_discard(fd, kApp); });
  // A listing of a missing folder fails at once.
  InBtu([&] { bta_fs_co_getdirentry(Path("nowhere").c_str(), TRUE, &entry, kDirEvt, kApp); });
  EXPECT_EQ(Answers(), std::vector<std::string>{"dir 1"});
}

TEST_F(FsCoTest, GmtimeMatchesKnownDates) {
  struct Row {
    int64_t t;
    const char* text;
  };
  // The dates sit on the edges of the calendar: 2000 has a 29 February, while 2100 has none, so
  // its 1 March follows 28 February directly. The last row is the final second of year 9999.
  const Row rows[] = {{0, "19700101T000000Z"},          {951782400, "20000229T000000Z"},
                      {1709251199, "20240229T235959Z"}, {4107542400, "21000301T000000Z"},
                      {253402300799, "99991231T235959Z"}};
  for (const Row& row : rows) {
    const tBTA_CO_TM* tm = bta_co_gmtime(&row.t);
    ASSERT_NE(tm, nullptr) << row.text;
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                  tm->tm_hour, tm->tm_min, tm->tm_sec);
    EXPECT_STREQ(text, row.text);
  }
  // One second before the first accepted time and one after the last. Both must give null, so
  // callers have to check the pointer before using it.
  const int64_t bad[] = {-1, 253402300800};
  for (int64_t t : bad) EXPECT_EQ(bta_co_gmtime(&t), nullptr);
}

TEST_F(FsCoTest, HexDumpTracesALabelAndLinesOfSixteenBytes) {
  const UINT8 data[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', 0x01, 0xFF};
  btatest::TraceRecorder::Clear();
  DispHexDump(data, "sess", sizeof data, 0x0504);
  // Without a label the dump starts straight with its first line of bytes, so the expected list
  // has no line between the two dumps.
  DispHexDump(data, nullptr, 2, 0x0504);
  std::vector<std::string> lines;
  for (const btatest::TraceLine& l : btatest::TraceRecorder::Lines()) lines.push_back(l.text);
  // 18 bytes fill one line and leave two for the next, whose offset is 0010 in hex. The 14 absent
  // bytes are padded with three spaces each to keep the text column aligned, and unprintable bytes
  // show as dots.
  const std::vector<std::string> want = {
      "sess:",
      "0000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef",
      "0010: 01 ff " + std::string(14 * 3, ' ') + "..",
      "0000: 30 31 " + std::string(14 * 3, ' ') + "01",
  };
  EXPECT_EQ(lines, want);
}

TEST_F(FsCoTest, AWrittenFileTakesItsNameOnlyWhenClosed) {
  struct Case {
    const char* name;
    std::string existing;  // "": none
    int oflags;
    bool commit;
    std::string want;  // under the final name afterwards; "-" none
  };
  const std::string body(5000, 'w');
  // The last case needs the old contents carried into the temporary: 5000 new bytes over 6000 old
  // ones must leave the final 1000 old bytes in place.
  const Case cases[] = {
      {"new file discarded", "", BTA_FS_O_WRONLY | BTA_FS_O_CREAT, false, "-"},
      {"new file committed", "", BTA_FS_O_WRONLY | BTA_FS_O_CREAT, true, body},
      {"truncating write over a file discarded", "old bytes", BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC,
       false, "old bytes"},
      {"truncating write over a file committed", "old bytes", BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC,
       true, body},
      {"exclusive new file committed", "", BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_EXCL, true, body},
      {"create without truncate keeps the tail", std::string(6000, 'o'), BTA_FS_O_WRONLY | BTA_FS_O_CREAT,
       true, body + std::string(1000, 'o')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Folder("fts");
    if (!c.existing.empty()) Put("fts\\f.bin", c.existing);
    InBtu([&] { bta_fs_co_open(Path("fts\\f.bin").c_str(), c.oflags, 0, kOpenEvt, kApp); });
    const int fd = OpenedFd();
    ASSERT_GE(fd, 0);
    InBtu([&] {
      // Five writes of 1000 bytes cover the body exactly. The step is fixed, so a body whose
      // length is not a multiple of 1000 would be read past its end.
      for (size_t off = 0; off < body.size(); off += 1000)
        bta_fs_co_write(fd, reinterpret_cast<const UINT8*>(body.data() + off), 1000, kWriteEvt, 0, kApp);
    });
    EXPECT_EQ(Answers(), std::vector<std::string>(5, "write 0 fd"));
    // Nothing new under the final name while the write runs.
    EXPECT_EQ(Get("fts\\f.bin"), c.existing.empty() ? "-" : c.existing);
    UINT16 status = 99;
    // Close and discard both end the descriptor and both answer OK. What differs is the file:
    // close puts the written bytes under the final name, discard leaves whatever was there before.
    InBtu([&] { status = c.commit ? bta_fs_co_close(fd, kApp) : bta_fs_co_discard(fd, kApp); });
    EXPECT_EQ(status, BTA_FS_CO_OK);
    EXPECT_EQ(Get("fts\\f.bin"), c.want);
    EXPECT_EQ(FolderNames("fts"), Get("fts\\f.bin") == "-" ? "" : "f.bin");  // no temporary left
  }
}

}  // namespace
