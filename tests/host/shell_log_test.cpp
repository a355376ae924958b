// The narrow and wide service logs: mode file, mode-2 filter, file names and stamps, clean-up of
// old files, serialised writers, and the shared-memory switches of the wide log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "host/trace.h"
#include "os/shared_memory.h"
#include "os/text.h"
#include "shell_fixture.h"

namespace host_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The start time read as UTC, as the log's age check reads it.
constexpr int64_t kStartAsUnix = 1773146096;
constexpr int64_t kDay = 86400;

class ShellLogTest : public ShellFixture {
 protected:
  // WriteFile replaces the whole file in binary mode, so CR LF and missing line ends in the test
  // cases reach the mode reader exactly as written.
  void WriteLogger(const std::string& text) { WriteFile(exe_ / "Logger.txt", text); }
};

// The first character picks the mode, and whatever follows it on that line is ignored. A missing
// file, an empty one and the out-of-range "7" all give 2. The folder is the second line without
// its line end; later lines do not count.
TEST_F(ShellLogTest, LoggerFileGivesModeAndFolder) {
  struct Case {
    const char* content;  // nullptr: no Logger.txt
    int mode;
    const char* folder;
  };
  const Case cases[] = {
      {nullptr, 2, ""},         {"3", 3, ""},       {"3\n", 3, ""},
      {"1", 1, ""},             {"7", 2, ""},       {"2 trailing words\n", 2, ""},
      {"3\r\nD:\\logs\r\n", 3, "D:\\logs"},         {"3\nC:\\x\nmore\n", 3, "C:\\x"},
      {"", 2, ""},
  };
  for (const Case& c : cases) {
    // The first case needs the file to be absent, and remove reports no failure when there is
    // nothing to delete.
    std::filesystem::remove(exe_ / "Logger.txt");
    if (c.content != nullptr) WriteLogger(c.content);
    // The buffer starts as "junk" so that the cases expecting an empty folder pass only if
    // ReadLogMode clears the buffer itself.
    char folder[host::kLogFolderBufferChars] = "junk";
    EXPECT_EQ(ReadLogMode(folder), c.mode) << (c.content ? c.content : "(none)");
    EXPECT_STREQ(folder, c.folder) << (c.content ? c.content : "(none)");
    EXPECT_EQ(GetLogMode(), c.mode);
  }
}

TEST_F(ShellLogTest, WithoutLoggerFileOnlyErrorFormatsAreWritten) {
  ReadLogMode(nullptr);
  EXPECT_EQ(WriteServiceLog("BT LOCAL NAME >>>>>>>> '%s'\n", "box"), 0);
  EXPECT_FALSE(std::filesystem::exists(LogFolder()));  // nothing opened for a dropped line

  EXPECT_GT(WriteServiceLog("[ERR] ROVudavazInit Init BT FAIL.\n"), 0);
  // "[Err]" gets through as well as "[ERR]", so the filter ignores case.
  WriteServiceLog("[Err] mixed case %d\n", 7);
  // The filter looks at the format, not at the formatted text.
  WriteServiceLog("%s\n", "[ERR] only in the argument");
  // Missing from the expected text below: a verbose line is dropped in mode 2 even when its format
  // carries the error mark.
  VrbsLog("[ERR] verbose");

  EXPECT_EQ(ServiceLogText(),
            "[2026-03-10 12:34:56.789] [DEZIRERI][ERR] ROVudavazInit Init BT FAIL.\n"
            "[2026-03-10 12:34:56.789] [DEZIRERI][Err] mixed case 7\n");
}

TEST_F(ShellLogTest, ModeThreeWritesEverythingIntoTheLogFolder) {
  WriteLogger("3");
  OpenServiceLog();
  ASSERT_TRUE(std::filesystem::exists(ServiceLogFile()));
  WriteServiceLog("BT LOCAL NAME >>>>>>>> '%s'\n", "box");
  // 56.789 s plus 1.001 s gives the 57.790 stamp expected below. The stamp is taken per line,
  // while the file keeps the name it got when it was opened.
  clock_.Advance(1001);
  VrbsLog("scan %d", 4);
  EXPECT_EQ(ServiceLogText(),
            "[2026-03-10 12:34:56.789] [DEZIRERI]BT LOCAL NAME >>>>>>>> 'box'\n"
            "[2026-03-10 12:34:57.790] [DEZIRERI]VRBS: scan 4\n");
}

TEST_F(ShellLogTest, FolderLineDecidesWhereOrWhetherToLog) {
  const std::filesystem::path elsewhere = root_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  WriteFile(root_ / "plain_file", "x");

  // A folder that does not exist, or is no folder, turns logging off.
  for (const std::filesystem::path& bad : {root_ / "missing", root_ / "plain_file"}) {
    // The previous round left the mode off, so without this reset the second bad folder would not
    // be tried at all.
    host::ResetServiceLogsForTest();
    WriteLogger("3\n" + bad.string() + "\n");
    // Even an error line returns 0 here, and the write itself is what finds the folder unusable
    // and switches the mode off.
    EXPECT_EQ(WriteServiceLog("[ERR] lost\n"), 0);
    EXPECT_EQ(GetLogMode(), host::kLogModeOff);
  }
  // A bad folder line does not fall back to the default Log folder.
  EXPECT_FALSE(std::filesystem::exists(LogFolder()));

  host::ResetServiceLogsForTest();
  WriteLogger("3\n" + elsewhere.string() + "\n");
  ReadLogMode(nullptr);
  WriteServiceLog("kept\n");
  EXPECT_THAT(ReadFile(elsewhere / "ROVudavazService_20260310_123456.txt"), HasSubstr("kept\n"));
  EXPECT_FALSE(std::filesystem::exists(LogFolder()));
}

TEST_F(ShellLogTest, OpeningRemovesLogFilesOlderThanSevenDays) {
  std::filesystem::create_directories(LogFolder());
  const struct {
    const char* name;
    int64_t age_s;
    bool stays;
  } files[] = {
      {"old.txt", 8 * kDay, false},
      {"recent.txt", 6 * kDay, true},
      {"edge.txt", 7 * kDay, true},  // exactly seven days is not more than seven
      {"old.log", 8 * kDay, true},   // only *.txt are looked at
  };
  for (const auto& f : files) {
    const std::string path = (LogFolder() / f.name).string();
    WriteFile(path, "x");
    // Ages count back from the virtual clock's start time, not from the real date, because the log
    // compares file times with the virtual clock.
    ASSERT_TRUE(os::SetLastWriteTime(path, kStartAsUnix - f.age_s));
  }
  WriteLogger("3");
  OpenServiceLog();
  for (const auto& f : files) {
    EXPECT_EQ(std::filesystem::exists(LogFolder() / f.name), f.stays) << f.name;
  }
  EXPECT_TRUE(std::filesystem::exists(ServiceLogFile()));
}

TEST_F(ShellLogTest, TwoOpensInOneSecondAppendToOneFile) {
  WriteLogger("3");
  ReadLogMode(nullptr);
  WriteServiceLog("first\n");
  // Closing and moving on 100 ms gives 12:34:56.889, still the same second and so the same file
  // name. The second open must append, since truncating would lose "first".
  CloseServiceLog();
  clock_.Advance(100);
  WriteServiceLog("second\n");
  const std::string text = ServiceLogText();
  EXPECT_THAT(text, HasSubstr("first\n"));
  EXPECT_THAT(text, HasSubstr("second\n"));
}

TEST_F(ShellLogTest, SetLogModeKeepsOnlyTheDigit) {
  WriteLogger("3\nC:\\my\\logs\n");
  // The file held a mode and a folder line. After the calls it is exactly "2", without folder or
  // line end, so setting the mode also discards a configured folder.
  SetLogMode(3);
  SetLogMode(2);
  EXPECT_EQ(ReadFile(exe_ / "Logger.txt"), "2");
  EXPECT_EQ(GetLogMode(), 2);
}

TEST_F(ShellLogTest, LinesFromManyThreadsNeverInterleave) {
  WriteLogger("3");
  ReadLogMode(nullptr);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        WriteServiceLog("thread %d line %d %s\n", t, i, "abcdefghijklmnopqrstuvwxyz0123456789");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::istringstream lines(ServiceLogText());
  // The clock stands still during the test, so one fixed stamp fits each line. regex_match has to
  // cover the whole line, which makes a split or merged line fail.
  const std::regex whole(
      R"(\[2026-03-10 12:34:56\.789\] \[DEZIRERI\]thread [0-7] line \d+ abcdefghijklmnopqrstuvwxyz0123456789)");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    ++count;
  }
  // 8 threads times 200 lines make 1600; the count catches lines that were lost rather than mixed.
  EXPECT_EQ(count, kThreads * kLines);
  // One file only: the log opened once.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(LogFolder()),
                          std::filesystem::directory_iterator()),
            1);
}

class WideLogTest : public ShellFixture {
 protected:
  std::vector<std::filesystem::path> WideLogs() {
    std::vector<std::filesystem::path> out;
    // directory_iterator throws on a missing folder, and the tests that expect dropped lines never
    // get one created.
    if (!std::filesystem::exists(LogFolder())) return out;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      const std::string name = entry.path().filename().string();
      // Comparing the rfind result with 0 makes this a prefix test. The milliseconds in the prefix
      // keep the narrow log out, as its name ends after the seconds.
      if (name.rfind("ROVudavazService_20260310_123456_789_", 0) == 0) out.push_back(entry.path());
    }
    return out;
  }
};

TEST_F(WideLogTest, DroppedUntilThePathChangesThenOpensWithTheTraceFile) {
  TraceMsg1(0, "before %d", 1);  // no trace file: dropped, no failure
  WriteServiceLogW(u"dropped");
  EXPECT_TRUE(WideLogs().empty());

  auto changed = os::SharedMemory::Create(host::kLogPathChangedSwitch, 1024);
  ASSERT_NE(changed, nullptr);
  ASSERT_TRUE(changed->WriteText(u"1"));
  WriteServiceLogW(u"hello");
  EXPECT_EQ(changed->ReadText(), u"0");  // acknowledged, acted on once
  // The switch reads "0" again by now, yet this line is still written, and to the same file: the
  // switch opens the log and is not needed to keep it open.
  WriteServiceLogW(u"again");

  const auto logs = WideLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(ReadFile(logs[0]),
            "[2026-03-10 12:34:56.789] [DEZIRERI]hello\n"
            "[2026-03-10 12:34:56.789] [DEZIRERI]again\n");

  TraceMsg1(0, "x=%d", 5);
  host::ResetServiceLogsForTest();  // closes the trace file
  // This name stops at the minute, unlike the service logs, which also carry the seconds.
  EXPECT_EQ(ReadFile(LogFolder() / "[DEZIRERI]BTALog_20260310_1234.txt"),
            "BTA_LIB 12:34:56.789   x=5\n\n");
}

TEST_F(WideLogTest, EnableSwitchHoldingZeroDropsLinesEvenAfterAPathChange) {
  auto enable = os::SharedMemory::Create(host::kLogEnableSwitch, 1024);
  auto changed = os::SharedMemory::Create(host::kLogPathChangedSwitch, 1024);
  ASSERT_NE(enable, nullptr);
  ASSERT_NE(changed, nullptr);
  enable->WriteText(u"0");
  changed->WriteText(u"1");
  WriteServiceLogW(u"dropped");
  EXPECT_TRUE(WideLogs().empty());
  EXPECT_FALSE(IsWideLogEnabled());

  // The path switch is not set a second time, so the change asked for while logging was disabled
  // must still take effect on the next line.
  enable->WriteText(u"1");
  WriteServiceLogW(u"now");
  ASSERT_EQ(WideLogs().size(), 1u);
}

TEST_F(WideLogTest, LogPathFileNamesTheFolderAndOldFilesAreDeleted) {
  const std::filesystem::path wide = root_ / "wide";
  std::filesystem::create_directories(wide / "Log");
  // The first line, without its CR LF, names the parent folder; the log files themselves go into
  // its "Log" subfolder.
  WriteFile(exe_ / "log_path.txt", wide.string() + "\r\nignored\n");
  const std::string old_file = (wide / "Log" / "old.txt").string();
  WriteFile(old_file, "x");
  ASSERT_TRUE(os::SetLastWriteTime(old_file, kStartAsUnix - 8 * kDay));

  EXPECT_EQ(GetWideLogFolder(), os::AnsiToUtf16(wide.string()));
  auto changed = os::SharedMemory::Create(host::kLogPathChangedSwitch, 1024);
  // "yes" triggers the change just as "1" does in the tests above.
  changed->WriteText(u"yes");
  WriteServiceLogW(u"line");

  EXPECT_FALSE(std::filesystem::exists(old_file));
  bool found = false;
  // The new log is found by its content instead of its name, and it must also record the deletion
  // of the old file.
  for (const auto& entry : std::filesystem::directory_iterator(wide / "Log")) {
    const std::string text = ReadFile(entry.path());
    if (text.find("line") != std::string::npos) {
      found = true;
      EXPECT_THAT(text, HasSubstr("[DEZIRERI]Delete: " + old_file + "\n"));
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace host_test
